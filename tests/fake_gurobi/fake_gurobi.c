/* A small stand-in for the Gurobi shared library, built by the tests. It
 * exports the entry points the client calls (and deliberately not the rest,
 * so that empty slots can be tested), solves binary models of up to 20
 * variables by enumeration, and logs every call to the file named by
 * FAKEGRB_LOG, one line each, so that tests can check what reached it.
 *
 * Behaviour switches, read from the environment at each call:
 *   FAKEGRB_FAIL=NAME=CODE[,NAME=CODE...]  that entry point returns CODE
 *   FAKEGRB_OPT_SLEEP_MS / FAKEGRB_TUNE_SLEEP_MS  run that long unless
 *                                          GRBterminate stops the run
 *   FAKEGRB_STATUS=N     status reported after optimising
 *   FAKEGRB_NOSOL=1      no solution after optimising
 *   FAKEGRB_X=v0,v1,...  the first "X" values reported
 *   FAKEGRB_RUNTIME=s    the "Runtime" reported
 *   FAKEGRB_OBJVAL=v     the "ObjVal" reported ("nan" for a missing energy)
 *   FAKEGRB_TUNE_RESULTS=N  tune results found (default 1)
 * Built with -DFAKEGRB_NO_OPTIMIZE it lacks GRBoptimize. */
#define _POSIX_C_SOURCE 200809L
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define API __attribute__((visibility("default")))
#define MAX_PARAMS 64

typedef struct {
  char name[64];
  double num;
  char text[512];
  int is_text;
} Param;

typedef struct _GRBenv {
  Param params[MAX_PARAMS];
  int nparams;
  char error[512];
} GRBenv;

typedef struct {
  int nlin, nquad;
  int *lin_idx, *q_row, *q_col;
  double *lin_val, *q_val;
  char sense;
  double rhs;
} Row;

typedef struct _GRBmodel {
  GRBenv env; /* the model's own copy, as Gurobi does */
  int nvars;
  double *obj;
  double objcon;
  int nq;
  int *qr, *qc;
  double *qv;
  int nrows;
  Row *rows;
  int status, solcount;
  double objval, runtime;
  double *x;
  int tune_results;
  atomic_int terminate;
} GRBmodel;

/* ---- helpers ------------------------------------------------------------ */

static void logf_(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#include <stdarg.h>
static void logf_(const char *fmt, ...) {
  const char *path = getenv("FAKEGRB_LOG");
  if (!path || !*path) return;
  FILE *f = fopen(path, "a");
  if (!f) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
  fputc('\n', f);
  fclose(f);
}

static int injected(const char *name) {
  const char *failures = getenv("FAKEGRB_FAIL");
  if (!failures) return 0;
  size_t n = strlen(name);
  for (const char *p = failures; *p;) {
    if (strncmp(p, name, n) == 0 && p[n] == '=') return atoi(p + n + 1);
    const char *comma = strchr(p, ',');
    if (!comma) break;
    p = comma + 1;
  }
  return 0;
}

static int fail(GRBenv *env, const char *name, int code) {
  if (env) snprintf(env->error, sizeof env->error, "fake failure in %s", name);
  logf_("%s failed %d", name, code);
  return code;
}

#define INJECT(env, name)                     \
  do {                                        \
    int code_ = injected(name);               \
    if (code_) return fail(env, name, code_); \
  } while (0)

static long env_long(const char *name, long def) {
  const char *v = getenv(name);
  return v && *v ? atol(v) : def;
}

static Param *find_param(GRBenv *env, const char *name, int create) {
  for (int i = 0; i < env->nparams; ++i)
    if (strcmp(env->params[i].name, name) == 0) return &env->params[i];
  if (!create || env->nparams == MAX_PARAMS) return NULL;
  Param *p = &env->params[env->nparams++];
  memset(p, 0, sizeof *p);
  snprintf(p->name, sizeof p->name, "%s", name);
  return p;
}

static double param_num(GRBenv *env, const char *name, double def) {
  Param *p = find_param(env, name, 0);
  return p && !p->is_text ? p->num : def;
}

static void sleep_ms(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

/* Sleeps up to `ms`, in short steps, unless terminated; returns 1 when terminated. */
static int interruptible_sleep(GRBmodel *m, long ms) {
  for (long t = 0; t < ms; t += 5) {
    if (atomic_load(&m->terminate)) return 1;
    sleep_ms(5);
  }
  return atomic_load(&m->terminate);
}

static int grow(void **p, size_t elem, int n) {
  void *q = realloc(*p, elem * (size_t)(n > 0 ? n : 1));
  if (!q) return 0;
  *p = q;
  return 1;
}

static const char *extension(const char *path) {
  static char ext[32];
  const char *slash = strrchr(path, '/');
  const char *name = slash ? slash + 1 : path;
  const char *dot = strrchr(name, '.');
  snprintf(ext, sizeof ext, "%s", dot ? dot : "");
  if (strcmp(ext, ".gz") == 0 || strcmp(ext, ".bz2") == 0 || strcmp(ext, ".zip") == 0 || strcmp(ext, ".7z") == 0) {
    char stem[512];
    snprintf(stem, sizeof stem, "%.*s", (int)(dot - name), name);
    const char *d2 = strrchr(stem, '.');
    snprintf(ext, sizeof ext, "%s", d2 ? d2 : "");
  }
  return ext;
}

/* ---- environments --------------------------------------------------------- */

API int GRBloadenv(GRBenv **envP, const char *logfilename) {
  (void)logfilename;
  GRBenv *env = calloc(1, sizeof *env);
  *envP = env;
  if (!env) return fail(NULL, "GRBloadenv", 10001);
  logf_("GRBloadenv");
  int code = injected("GRBloadenv");
  if (code) {
    snprintf(env->error, sizeof env->error, "fake licence refused");
    logf_("GRBloadenv failed %d", code);
    return code;
  }
  return 0;
}

API void GRBfreeenv(GRBenv *env) {
  logf_("GRBfreeenv");
  free(env);
}

API const char *GRBgeterrormsg(GRBenv *env) { return env ? env->error : ""; }

API GRBenv *GRBgetenv(GRBmodel *model) { return model ? &model->env : NULL; }

API int GRBsetintparam(GRBenv *env, const char *name, int value) {
  INJECT(env, "GRBsetintparam");
  Param *p = find_param(env, name, 1);
  p->is_text = 0;
  p->num = value;
  logf_("GRBsetintparam %s %d", name, value);
  return 0;
}

API int GRBsetdblparam(GRBenv *env, const char *name, double value) {
  INJECT(env, "GRBsetdblparam");
  Param *p = find_param(env, name, 1);
  p->is_text = 0;
  p->num = value;
  logf_("GRBsetdblparam %s %.17g", name, value);
  return 0;
}

API int GRBsetstrparam(GRBenv *env, const char *name, const char *value) {
  INJECT(env, "GRBsetstrparam");
  Param *p = find_param(env, name, 1);
  p->is_text = 1;
  snprintf(p->text, sizeof p->text, "%s", value);
  logf_("GRBsetstrparam %s %s", name, value);
  return 0;
}

API int GRBgetdblparam(GRBenv *env, const char *name, double *value) {
  INJECT(env, "GRBgetdblparam");
  *value = param_num(env, name, strcmp(name, "FeasibilityTol") == 0 ? 1e-6 : 0.0);
  return 0;
}

/* ---- models ------------------------------------------------------------------ */

API int GRBnewmodel(GRBenv *env, GRBmodel **modelP, const char *name, int numvars, double *obj, double *lb,
                    double *ub, char *vtype, char **varnames) {
  (void)obj, (void)lb, (void)ub, (void)vtype, (void)varnames;
  *modelP = NULL;
  INJECT(env, "GRBnewmodel");
  GRBmodel *m = calloc(1, sizeof *m);
  double *obj_ = calloc((size_t)(numvars > 0 ? numvars : 1), sizeof(double));
  if (!m || !obj_) {
    free(m), free(obj_);
    return fail(env, "GRBnewmodel", 10001);
  }
  m->env = *env;
  m->env.error[0] = 0;
  m->nvars = numvars;
  m->obj = obj_;
  *modelP = m;
  logf_("GRBnewmodel %s %d", name, numvars);
  return 0;
}

API int GRBfreemodel(GRBmodel *m) {
  if (!m) return 0;
  int code = injected("GRBfreemodel");
  logf_("GRBfreemodel");
  for (int i = 0; i < m->nrows; ++i) {
    free(m->rows[i].lin_idx), free(m->rows[i].lin_val);
    free(m->rows[i].q_row), free(m->rows[i].q_col), free(m->rows[i].q_val);
  }
  free(m->rows), free(m->obj), free(m->qr), free(m->qc), free(m->qv), free(m->x);
  free(m);
  return code;
}

API int GRBaddvars(GRBmodel *m, int numvars, int numnz, int *vbeg, int *vind, double *vval, double *obj, double *lb,
                   double *ub, char *vtype, char **varnames) {
  (void)vbeg, (void)vind, (void)vval, (void)obj, (void)lb, (void)ub, (void)varnames;
  INJECT(&m->env, "GRBaddvars");
  int binary = 1;
  for (int i = 0; i < numvars; ++i) binary &= vtype && vtype[i] == 'B';
  logf_("GRBaddvars %d %d %s", numvars, numnz, binary ? "B" : "?");
  int n = m->nvars + numvars;
  if (!grow((void **)&m->obj, sizeof(double), n)) return fail(&m->env, "GRBaddvars", 10001);
  for (int i = m->nvars; i < n; ++i) m->obj[i] = 0.0;
  m->nvars = n;
  return 0;
}

API int GRBsetdblattrelement(GRBmodel *m, const char *attr, int i, double v) {
  INJECT(&m->env, "GRBsetdblattrelement");
  if (strcmp(attr, "Obj") != 0) return fail(&m->env, "GRBsetdblattrelement", 10004);
  if (i < 0 || i >= m->nvars) return fail(&m->env, "GRBsetdblattrelement", 10006);
  m->obj[i] = v;
  logf_("GRBsetdblattrelement Obj %d %.17g", i, v);
  return 0;
}

API int GRBsetdblattr(GRBmodel *m, const char *attr, double v) {
  INJECT(&m->env, "GRBsetdblattr");
  if (strcmp(attr, "ObjCon") != 0) return fail(&m->env, "GRBsetdblattr", 10004);
  m->objcon = v;
  logf_("GRBsetdblattr ObjCon %.17g", v);
  return 0;
}

API int GRBaddqpterms(GRBmodel *m, int n, int *rows, int *cols, double *vals) {
  INJECT(&m->env, "GRBaddqpterms");
  char line[8192];
  int len = snprintf(line, sizeof line, "GRBaddqpterms %d", n);
  for (int k = 0; k < n; ++k) {
    if (rows[k] < 0 || rows[k] >= m->nvars || cols[k] < 0 || cols[k] >= m->nvars)
      return fail(&m->env, "GRBaddqpterms", 10006);
    if (len < (int)sizeof line - 64) len += snprintf(line + len, sizeof line - len, " %d,%d:%.17g", rows[k], cols[k], vals[k]);
  }
  logf_("%s", line);
  int total = m->nq + n;
  if (!grow((void **)&m->qr, sizeof(int), total) || !grow((void **)&m->qc, sizeof(int), total) ||
      !grow((void **)&m->qv, sizeof(double), total))
    return fail(&m->env, "GRBaddqpterms", 10001);
  memcpy(m->qr + m->nq, rows, sizeof(int) * (size_t)n);
  memcpy(m->qc + m->nq, cols, sizeof(int) * (size_t)n);
  memcpy(m->qv + m->nq, vals, sizeof(double) * (size_t)n);
  m->nq = total;
  return 0;
}

static Row *new_row(GRBmodel *m) {
  if (!grow((void **)&m->rows, sizeof(Row), m->nrows + 1)) return NULL;
  Row *r = &m->rows[m->nrows++];
  memset(r, 0, sizeof *r);
  return r;
}

static int copy_ints(int **dst, const int *src, int n) {
  *dst = malloc(sizeof(int) * (size_t)(n > 0 ? n : 1));
  if (*dst && n > 0) memcpy(*dst, src, sizeof(int) * (size_t)n);
  return *dst != NULL;
}

static int copy_dbls(double **dst, const double *src, int n) {
  *dst = malloc(sizeof(double) * (size_t)(n > 0 ? n : 1));
  if (*dst && n > 0) memcpy(*dst, src, sizeof(double) * (size_t)n);
  return *dst != NULL;
}

API int GRBaddconstrs(GRBmodel *m, int numconstrs, int numnz, int *cbeg, int *cind, double *cval, char *sense,
                      double *rhs, char **names) {
  INJECT(&m->env, "GRBaddconstrs");
  logf_("GRBaddconstrs %d %d %s", numconstrs, numnz, names ? "named" : "unnamed");
  for (int r = 0; r < numconstrs; ++r) {
    int begin = cbeg[r], end = r + 1 < numconstrs ? cbeg[r + 1] : numnz;
    char line[4096];
    int len = snprintf(line, sizeof line, "row %c %.17g", sense[r], rhs[r]);
    for (int k = begin; k < end; ++k) {
      if (cind[k] < 0 || cind[k] >= m->nvars) return fail(&m->env, "GRBaddconstrs", 10006);
      if (len < (int)sizeof line - 64) len += snprintf(line + len, sizeof line - len, " %d:%.17g", cind[k], cval[k]);
    }
    logf_("%s", line);
    Row *row = new_row(m);
    if (!row) return fail(&m->env, "GRBaddconstrs", 10001);
    row->nlin = end - begin;
    copy_ints(&row->lin_idx, cind + begin, row->nlin);
    copy_dbls(&row->lin_val, cval + begin, row->nlin);
    row->sense = sense[r];
    row->rhs = rhs[r];
  }
  return 0;
}

API int GRBaddqconstr(GRBmodel *m, int numlnz, int *lind, double *lval, int numqnz, int *qrow, int *qcol,
                      double *qval, char sense, double rhs, const char *name) {
  INJECT(&m->env, "GRBaddqconstr");
  char line[4096];
  int len = snprintf(line, sizeof line, "GRBaddqconstr %c %.17g %s", sense, rhs, name ? "named" : "unnamed");
  for (int k = 0; k < numlnz && len < (int)sizeof line - 64; ++k)
    len += snprintf(line + len, sizeof line - len, " %d:%.17g", lind[k], lval[k]);
  for (int k = 0; k < numqnz && len < (int)sizeof line - 64; ++k)
    len += snprintf(line + len, sizeof line - len, " %d,%d:%.17g", qrow[k], qcol[k], qval[k]);
  logf_("%s", line);
  Row *row = new_row(m);
  if (!row) return fail(&m->env, "GRBaddqconstr", 10001);
  row->nlin = numlnz;
  row->nquad = numqnz;
  copy_ints(&row->lin_idx, lind, numlnz);
  copy_dbls(&row->lin_val, lval, numlnz);
  copy_ints(&row->q_row, qrow, numqnz);
  copy_ints(&row->q_col, qcol, numqnz);
  copy_dbls(&row->q_val, qval, numqnz);
  row->sense = sense;
  row->rhs = rhs;
  return 0;
}

/* ---- optimisation ------------------------------------------------------------- */

static double objective(const GRBmodel *m, const double *x) {
  double v = m->objcon;
  for (int i = 0; i < m->nvars; ++i) v += m->obj[i] * x[i];
  for (int k = 0; k < m->nq; ++k) v += m->qv[k] * x[m->qr[k]] * x[m->qc[k]];
  return v;
}

static int feasible(const GRBmodel *m, const double *x, double tol) {
  for (int r = 0; r < m->nrows; ++r) {
    const Row *row = &m->rows[r];
    double lhs = 0.0;
    for (int k = 0; k < row->nlin; ++k) lhs += row->lin_val[k] * x[row->lin_idx[k]];
    for (int k = 0; k < row->nquad; ++k) lhs += row->q_val[k] * x[row->q_row[k]] * x[row->q_col[k]];
    if (row->sense == '<' && lhs > row->rhs + tol) return 0;
    if (row->sense == '>' && lhs < row->rhs - tol) return 0;
    if (row->sense == '=' && (lhs > row->rhs + tol || lhs < row->rhs - tol)) return 0;
  }
  return 1;
}

/* 0, or 10001 when there is no memory for the values. */
static int solve(GRBmodel *m) {
  const double tol = param_num(&m->env, "FeasibilityTol", 1e-6);
  double *x = calloc((size_t)(m->nvars > 0 ? m->nvars : 1), sizeof(double));
  free(m->x);
  m->x = calloc((size_t)(m->nvars > 0 ? m->nvars : 1), sizeof(double));
  m->solcount = 0;
  if (!x || !m->x) {
    free(x);
    m->status = 1;
    return 10001;
  }
  if (m->nvars <= 20) {
    for (unsigned long bits = 0; bits < (1ul << m->nvars); ++bits) {
      for (int i = 0; i < m->nvars; ++i) x[i] = (double)((bits >> i) & 1u);
      if (!feasible(m, x, tol)) continue;
      double v = objective(m, x);
      if (!m->solcount || v < m->objval) {
        m->objval = v;
        memcpy(m->x, x, sizeof(double) * (size_t)m->nvars);
        m->solcount = 1;
      }
    }
  } else {
    /* Too many variables to enumerate: single flips from all zeros. */
    int improved = 1;
    m->objval = objective(m, x);
    while (improved) {
      improved = 0;
      for (int i = 0; i < m->nvars; ++i) {
        x[i] = 1.0 - x[i];
        double v = objective(m, x);
        if (v < m->objval - 1e-12 && feasible(m, x, tol)) {
          m->objval = v;
          improved = 1;
        } else {
          x[i] = 1.0 - x[i];
        }
      }
    }
    if (feasible(m, x, tol)) {
      memcpy(m->x, x, sizeof(double) * (size_t)m->nvars);
      m->solcount = 1;
    }
  }
  free(x);
  m->status = m->solcount ? 2 : 3;
  return 0;
}

#ifndef FAKEGRB_NO_OPTIMIZE
API int GRBoptimize(GRBmodel *m) {
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  logf_("GRBoptimize start");
  INJECT(&m->env, "GRBoptimize");
  if (interruptible_sleep(m, env_long("FAKEGRB_OPT_SLEEP_MS", 0))) {
    m->status = 11;
    m->solcount = 0;
    logf_("GRBoptimize interrupted");
    return 0;
  }
  if (solve(m)) return fail(&m->env, "GRBoptimize", 10001);
  const char *xs = getenv("FAKEGRB_X");
  for (int i = 0; xs && *xs && i < m->nvars; ++i) {
    char *end;
    m->x[i] = strtod(xs, &end);
    xs = *end == ',' ? end + 1 : NULL;
  }
  if (env_long("FAKEGRB_NOSOL", 0)) m->solcount = 0;
  m->status = (int)env_long("FAKEGRB_STATUS", m->status);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  m->runtime = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) * 1e-9;
  const char *ov = getenv("FAKEGRB_OBJVAL");
  if (ov && *ov) m->objval = strtod(ov, NULL);
  const char *rt = getenv("FAKEGRB_RUNTIME");
  if (rt && *rt) m->runtime = strtod(rt, NULL);
  logf_("GRBoptimize end %d", m->status);
  return 0;
}
#endif

API void GRBterminate(GRBmodel *m) {
  logf_("GRBterminate");
  atomic_store(&m->terminate, 1);
}

API int GRBtunemodel(GRBmodel *m) {
  logf_("GRBtunemodel start");
  INJECT(&m->env, "GRBtunemodel");
  if (interruptible_sleep(m, env_long("FAKEGRB_TUNE_SLEEP_MS", 0))) {
    logf_("GRBtunemodel interrupted");
    m->tune_results = 0;
    return 0;
  }
  m->tune_results = (int)env_long("FAKEGRB_TUNE_RESULTS", 1);
  logf_("GRBtunemodel end %d", m->tune_results);
  return 0;
}

API int GRBgettuneresult(GRBmodel *m, int i) {
  INJECT(&m->env, "GRBgettuneresult");
  if (i < 0 || i >= m->tune_results) return fail(&m->env, "GRBgettuneresult", 10008);
  logf_("GRBgettuneresult %d", i);
  GRBsetintparam(&m->env, "MIPFocus", 1);
  return 0;
}

/* ---- attributes ------------------------------------------------------------------- */

API int GRBgetintattr(GRBmodel *m, const char *attr, int *v) {
  INJECT(&m->env, "GRBgetintattr");
  if (strcmp(attr, "SolCount") == 0) *v = m->solcount;
  else if (strcmp(attr, "Status") == 0) *v = m->status ? m->status : 1;
  else if (strcmp(attr, "NumVars") == 0) *v = m->nvars;
  else if (strcmp(attr, "TuneResultCount") == 0) *v = m->tune_results;
  else return fail(&m->env, "GRBgetintattr", 10004);
  return 0;
}

API int GRBgetdblattr(GRBmodel *m, const char *attr, double *v) {
  INJECT(&m->env, "GRBgetdblattr");
  if (strcmp(attr, "Runtime") == 0) *v = m->runtime;
  else if (strcmp(attr, "ObjVal") == 0 && m->solcount) *v = m->objval;
  else return fail(&m->env, "GRBgetdblattr", 10005);
  return 0;
}

API int GRBgetdblattrarray(GRBmodel *m, const char *attr, int first, int len, double *values) {
  INJECT(&m->env, "GRBgetdblattrarray");
  if (strcmp(attr, "X") != 0 || !m->solcount || first < 0 || first + len > m->nvars)
    return fail(&m->env, "GRBgetdblattrarray", 10005);
  memcpy(values, m->x + first, sizeof(double) * (size_t)len);
  return 0;
}

/* ---- files --------------------------------------------------------------------------- */

API int GRBread(GRBmodel *m, const char *path) {
  INJECT(&m->env, "GRBread");
  FILE *f = fopen(path, "r");
  if (!f) return fail(&m->env, "GRBread", 10012);
  logf_("GRBread %s", path);
  char name[64];
  char value[512];
  while (fscanf(f, "%63s %511s", name, value) == 2) {
    Param *p = find_param(&m->env, name, 1);
    char *end;
    double num = strtod(value, &end);
    p->is_text = *end != 0;
    p->num = num;
    snprintf(p->text, sizeof p->text, "%s", value);
    logf_("param %s %s", name, value);
  }
  fclose(f);
  return 0;
}

API int GRBwrite(GRBmodel *m, const char *path) {
  INJECT(&m->env, "GRBwrite");
  FILE *f = fopen(path, "w");
  if (!f) return fail(&m->env, "GRBwrite", 10013);
  const char *ext = extension(path);
  if (strcmp(ext, ".prm") == 0) {
    for (int i = 0; i < m->env.nparams; ++i) {
      const Param *p = &m->env.params[i];
      if (p->is_text) fprintf(f, "%s %s\n", p->name, p->text);
      else fprintf(f, "%s %.17g\n", p->name, p->num);
    }
  } else if (strcmp(ext, ".sol") == 0 || strcmp(ext, ".json") == 0) {
    for (int i = 0; m->solcount && i < m->nvars; ++i) fprintf(f, "x%d %g\n", i, m->x[i]);
  } else {
    fprintf(f, "vars %d\nobjcon %.17g\n", m->nvars, m->objcon);
  }
  fclose(f);
  logf_("GRBwrite %s", path);
  return 0;
}
