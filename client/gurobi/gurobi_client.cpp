/*
 * Turns a binary or Ising polynomial, with optional constraints, into a Gurobi model, then solves
 * or tunes it. Setters check and store the settings. A solve or tune builds a model on one shared
 * environment, applies the settings to it, adds the objective and the constraint rows, runs Gurobi
 * so that it can be interrupted, reads or saves the outcome and frees the model. Gurobi is reached
 * through the function table gurobi_api, which GetEnv fills by loading the library, so the
 * environment must exist before a model is made. Failed calls surface as GurobiError.
 */
#include "client/gurobi/gurobi_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "client/gurobi/gurobi_loader.h"
#include "client/interrupt.h"
#include "core/quadratic_only.h"

namespace liborv::client {

// ---- errors, names, file checks ----------------------------------------------

void CheckGurobiError(GRBenv* env, int code) {
  // Throws when code is not 0, with the code in front of the library's own text. The env must
  // still be alive, because the text is read from it. With a null env, or without the query
  // function, the text stays empty and only the number followed by a colon is left.
  if (code == 0) return;
  const char* message = nullptr;
  if (env != nullptr && gurobi_api.GRBgeterrormsg) message = gurobi_api.GRBgeterrormsg(env);
  // The fallback to "" matters: adding a null char pointer to a std::string is undefined
  // behaviour.
  throw GurobiError(code, std::to_string(code) + ": " + (message != nullptr ? message : ""));
}

// Gurobi's status codes start at 1, so the table is shifted by one: code 2 reads kNames[1],
// "OPTIMAL". Codes 0 and 16 both give "UNKNOWN". The order of the names is the mapping, so a new
// name may only be appended.
const char* GurobiStatusName(int code) {
  static constexpr const char* kNames[] = {"LOADED",          "OPTIMAL",    "INFEASIBLE",     "INF_OR_UNBD",
                                           "UNBOUNDED",       "CUTOFF",     "ITERATION_LIMIT", "NODE_LIMIT",
                                           "TIME_LIMIT",      "SOLUTION_LIMIT", "INTERRUPTED", "NUMERIC",
                                           "SUBOPTIMAL",      "INPROGRESS", "USER_OBJ_LIMIT"};
  // Newer libraries report codes that this table does not name.
  if (code < 1 || code > static_cast<int>(std::size(kNames))) return "UNKNOWN";
  return kNames[code - 1];
}

namespace {

// The extension of one file name: from its last dot, empty for "", "." and "..".
std::string NameExtension(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return "";
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

}  // namespace

// Looks through one compression suffix to the format below it: "out/a.lp.gz" gives ".gz", is cut
// to "a.lp" and returns ".lp". Only the part after the last slash counts, so "dir.lp/file" has no
// extension. A second suffix is not removed: "a.lp.gz.zip" returns ".gz". The comparison is
// case-sensitive.
std::string UncompressedExtension(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string ext = NameExtension(name);
  for (const char* compressed : {".zip", ".gz", ".bz2", ".7z"}) {
    if (ext == compressed) return NameExtension(name.substr(0, name.size() - ext.size()));
  }
  return ext;
}

// The limit itself is accepted; one more variable throws. Taking an unsigned 64-bit count lets
// callers check before they narrow the number to int.
void CheckGurobiProblemSize(std::uint64_t num_vars) {
  if (num_vars > static_cast<std::uint64_t>(kGurobiMaxVariables)) {
    throw std::out_of_range("The problem size is " + std::to_string(num_vars) +
                            " and exceeds the maximum number of bits of " + std::to_string(kGurobiMaxVariables));
  }
}

namespace {

// A path without an extension gives "", which matches no entry of the lists used here, so it is
// refused.
bool HasExtension(const std::string& path, std::initializer_list<const char*> allowed) {
  const std::string ext = UncompressedExtension(path);
  for (const char* a : allowed) {
    if (ext == a) return true;
  }
  return false;
}

// Real settings refuse NaN as well as the values outside their range: a NaN
// handed to Gurobi would mean an arbitrary limit.
void CheckNotBelowZero(double v, const char* message) {
  // Written as a negated >= because a comparison with NaN is false: v < 0.0 would let NaN through.
  // Positive infinity passes.
  if (!(v >= 0.0)) throw std::invalid_argument(message);
}

}  // namespace

// ---- settings ------------------------------------------------------------------

GurobiClient::Parameters::Parameters(const Parameters& o) {
  // The setters capture this, so a copy has to bind its own. Copied accessors would go on writing
  // to the source object, and would dangle once it is gone. Only the plain values are taken over
  // from the source.
  Bind();
  AssignValues(o);
}

GurobiClient::Parameters::Parameters(Parameters&& o) noexcept {
  Bind();
  AssignValues(std::move(o));
}

GurobiClient::Parameters& GurobiClient::Parameters::operator=(const Parameters& o) {
  // Assignment leaves the accessors alone, since they already refer to this object.
  if (this != &o) AssignValues(o);
  return *this;
}

GurobiClient::Parameters& GurobiClient::Parameters::operator=(Parameters&& o) noexcept {
  if (this != &o) AssignValues(std::move(o));
  return *this;
}

template <class P>
void GurobiClient::Parameters::AssignValues(P&& o) {
  // P is deduced as a const reference for a copy and as a plain type for a move. Forwarding o
  // repeatedly is fine here because each line takes a different member out of it. A new setting
  // needs its own line here, or copies silently lose it. The values bypass the setters, so their
  // checks do not run again.
  time_limit_value = std::forward<P>(o).time_limit_value;
  tune_time_limit_value = std::forward<P>(o).tune_time_limit_value;
  prmfile_value = std::forward<P>(o).prmfile_value;
  threads_value = std::forward<P>(o).threads_value;
  node_file_start_value = std::forward<P>(o).node_file_start_value;
  node_file_dir_value = std::forward<P>(o).node_file_dir_value;
  logfile_value = std::forward<P>(o).logfile_value;
  mip_focus_value = std::forward<P>(o).mip_focus_value;
  heuristics_value = std::forward<P>(o).heuristics_value;
  tune_file_value = std::forward<P>(o).tune_file_value;
}

// Connects each public property to its optional value field. A setter checks first and stores
// last, so a refused value leaves the earlier one in place. A field that was never set stays
// empty, and ApplyParameters then skips it.
void GurobiClient::Parameters::Bind() {
  time_limit.getter = OptionalGetter(time_limit_value);
  time_limit.setter = [this](const double& v) {
    CheckNotBelowZero(v, "time_out must be >= 0");
    time_limit_value = v;
  };
  tune_time_limit.getter = OptionalGetter(tune_time_limit_value);
  tune_time_limit.setter = [this](const double& v) {
    CheckNotBelowZero(v, "time_out must be >= 0");
    tune_time_limit_value = v;
  };
  prmfile.getter = OptionalGetter(prmfile_value);
  prmfile.setter = [this](const std::string& v) {
    RefuseNul(v, "prmfile");
    // An empty string is refused too, as its extension is "" and not ".prm". A compressed name
    // such as "a.prm.gz" passes.
    if (UncompressedExtension(v) != ".prm") throw std::invalid_argument("prmfile must have extension \".prm\"");
    prmfile_value = v;
  };
  threads.getter = OptionalGetter(threads_value);
  threads.setter = [this](const std::int64_t& v) {
    if (v < 0) throw std::invalid_argument("threads must be >=0");
    // The property takes 64 bits while Gurobi takes an int, so the upper bound has to be tested
    // before the cast below. Zero is allowed.
    if (v > std::numeric_limits<int>::max()) throw std::invalid_argument("threads must be <= 2147483647");
    threads_value = static_cast<int>(v);
  };
  node_file_start.getter = OptionalGetter(node_file_start_value);
  node_file_start.setter = [this](const double& v) {
    CheckNotBelowZero(v, "node_file_start must be >=0");
    node_file_start_value = v;
  };
  node_file_dir.getter = OptionalGetter(node_file_dir_value);
  node_file_dir.setter = PathSetter(node_file_dir_value, "node_file_dir");
  logfile.getter = OptionalGetter(logfile_value);
  logfile.setter = PathSetter(logfile_value, "logfile");
  mip_focus.getter = OptionalGetter(mip_focus_value);
  mip_focus.setter = [this](const int& v) {
    // The unsigned cast covers both ends with one test: -1 becomes 4294967295 and fails like 4
    // does, while 0 to 3 pass.
    if (static_cast<std::uint32_t>(v) > 3) throw std::invalid_argument("mip_focus must be an integer between 0 and 3");
    mip_focus_value = v;
  };
  heuristics.getter = OptionalGetter(heuristics_value);
  heuristics.setter = [this](const double& v) {
    // The same NaN-proof form as in CheckNotBelowZero; both ends, 0 and 1, are allowed.
    if (!(v >= 0.0 && v <= 1.0)) throw std::invalid_argument("heuristics must be between 0 and 1");
    heuristics_value = v;
  };
  tune_file.getter = OptionalGetter(tune_file_value);
  tune_file.setter = [this](const std::string& v) {
    RefuseNul(v, "tune_file");
    if (UncompressedExtension(v) != ".prm") throw std::invalid_argument("tunefile must have extension \".prm\"");
    tune_file_value = v;
  };
}

// As with Parameters, the values are copied and the accessors bound afresh, because the setters
// hold a pointer to their own client.
GurobiClient::GurobiClient(const GurobiClient& o)
    : write_model_value(o.write_model_value), write_solution_value(o.write_solution_value), parameters(o.parameters) {
  Bind();
}

GurobiClient::GurobiClient(GurobiClient&& o) noexcept
    : write_model_value(std::move(o.write_model_value)),
      write_solution_value(std::move(o.write_solution_value)),
      parameters(std::move(o.parameters)) {
  Bind();
}

GurobiClient& GurobiClient::operator=(const GurobiClient& o) {
  if (this != &o) {
    write_model_value = o.write_model_value;
    write_solution_value = o.write_solution_value;
    parameters = o.parameters;
  }
  return *this;
}

GurobiClient& GurobiClient::operator=(GurobiClient&& o) noexcept {
  if (this != &o) {
    write_model_value = std::move(o.write_model_value);
    write_solution_value = std::move(o.write_solution_value);
    parameters = std::move(o.parameters);
  }
  return *this;
}

// One path for the whole process: setting gurobi_path on one client changes it for every client.
// GetEnv reads it when it loads the library, so a change made after SharedEnv has succeeded no
// longer affects the environment in use.
std::string& GurobiClient::GurobiPath() {
  static std::string path;
  return path;
}

void GurobiClient::Bind() {
  gurobi_path.getter = []() -> const std::string& { return GurobiPath(); };
  gurobi_path.setter = [](const std::string& v) {
    if (v.empty()) throw std::invalid_argument("gurobi_path is empty");
    // The loader reads the path only up to a NUL: "\0..." would load the
    // running program itself as the library, for good.
    RefuseNul(v, "gurobi_path");
    GurobiPath() = v;
  };
  write_model.getter = OptionalGetter(write_model_value);
  write_model.setter = [this](const std::string& v) {
    RefuseNul(v, "write_model");
    // An empty string is accepted and means that no file is written; OptimizeModel tests for it
    // again. Compressed forms such as "m.lp.gz" pass, because the extension is looked up beneath
    // the compression suffix.
    if (!v.empty() && !HasExtension(v, {".mps", ".rew", ".lp", ".rlp", ".dua", ".dlp"})) {
      throw std::invalid_argument("Invalid file exnteion for saving the model: " + v +
                                  ". Valid exnteions are .mps, .rew, .lp, or .rlp for writing the model itself, .dua "
                                  "or .dlp for writing the dualized model (only pure LP).");
    }
    write_model_value = v;
  };
  write_solution.getter = OptionalGetter(write_solution_value);
  write_solution.setter = [this](const std::string& v) {
    RefuseNul(v, "write_solution");
    if (!v.empty() && !HasExtension(v, {".sol", ".json"})) {
      throw std::invalid_argument("Invalid file exnteion for saving the solution: " + v +
                                  ". Valid exnteions are .sol or .json.");
    }
    write_solution_value = v;
  };
}

// ---- environment and model ---------------------------------------------------------

GRBenv* GurobiClient::GetEnv() {
  // Loads the library, checks that it works and then creates an environment. The order is fixed:
  // gurobi_api may only be called once loading has succeeded. The caller owns the returned
  // environment.
  std::vector<std::string> paths;
  if (!GurobiPath().empty()) paths.push_back(GurobiPath());
  LoadGurobiDynamicLibrary(std::move(paths));
  if (!ProbeGurobiEnvironment()) throw std::runtime_error("Gurobi not correctly loaded");
  GRBenv* raw = nullptr;
  const int code = gurobi_api.GRBloadenv(&raw, nullptr);
  // The holder takes the handle before the code is checked. When GRBloadenv fails but still hands
  // back an environment, the error text can be read from it, and the holder frees it as the
  // exception passes.
  GurobiEnvHolder env(raw);
  CheckGurobiError(env.get(), code);
  return env.release();
}

// Creates the environment at the first call and returns the same one afterwards. Initialisation of
// a local static is thread-safe, so concurrent first calls do not create two.
GRBenv* GurobiClient::SharedEnv() {
  // An exception leaves the static uninitialised, so the next use tries again.
  static GRBenv* const env = GetEnv();
  return env;
}

GurobiModel& GurobiModel::operator=(GurobiModel&& o) noexcept {
  if (this != &o) {
    // old takes the handle held so far and frees it at the end of this block, after model_ already
    // holds the new one. Clearing o.model_ leaves exactly one owner, so nothing is freed twice.
    GurobiModel old(model_);
    model_ = o.model_;
    o.model_ = nullptr;
  }
  return *this;
}

GurobiModel::~GurobiModel() {
  // A destructor must not throw, so the result of the call is dropped here. Code that wants to
  // hear of a failure calls Release first.
  if (model_ != nullptr && gurobi_api.GRBfreemodel) gurobi_api.GRBfreemodel(model_);
}

GRBenv* GurobiModel::env() const { return gurobi_api.GRBgetenv(model_); }

void GurobiModel::Release() {
  if (model_ == nullptr) return;
  // The handle is cleared before the call, so the destructor does not free the model again when
  // the check below throws. A second Release finds null and does nothing.
  GRBmodel* model = std::exchange(model_, nullptr);
  const int code = gurobi_api.GRBfreemodel(model);
  // The model's environment goes with the model, whether or not the call
  // failed, so no error text can be read safely: the code alone is reported.
  CheckGurobiError(nullptr, code);
}

void GurobiClient::ApplyParameters(const GurobiModel& model) const {
  // Gurobi gives each model its own copy of the environment it was made from. Setting parameters
  // on that copy keeps one client's settings away from the shared environment and from other
  // models.
  GRBenv* env = model.env();
  auto check = [env](int code) { CheckGurobiError(env, code); };
  check(gurobi_api.GRBsetintparam(env, "LogToConsole", 0));
  const Parameters& p = parameters;
  // The parameter file is read before the single settings so that those win: with TimeLimit 100 in
  // the file and time_limit set to 10, the model runs with 10. The file comes after LogToConsole,
  // so it can turn console output on again.
  if (p.prmfile_value) check(gurobi_api.GRBread(model.get(), p.prmfile_value->c_str()));
  if (p.time_limit_value) check(gurobi_api.GRBsetdblparam(env, "TimeLimit", *p.time_limit_value));
  if (p.tune_time_limit_value) check(gurobi_api.GRBsetdblparam(env, "TuneTimeLimit", *p.tune_time_limit_value));
  if (p.threads_value) check(gurobi_api.GRBsetintparam(env, "Threads", *p.threads_value));
  if (p.node_file_start_value) check(gurobi_api.GRBsetdblparam(env, "NodefileStart", *p.node_file_start_value));
  if (p.node_file_dir_value) check(gurobi_api.GRBsetstrparam(env, "NodefileDir", p.node_file_dir_value->c_str()));
  if (p.logfile_value) check(gurobi_api.GRBsetstrparam(env, "LogFile", p.logfile_value->c_str()));
  if (p.mip_focus_value) check(gurobi_api.GRBsetintparam(env, "MIPFocus", *p.mip_focus_value));
  if (p.heuristics_value) check(gurobi_api.GRBsetdblparam(env, "Heuristics", *p.heuristics_value));
}

// Makes a model with num_vars binary columns, zero objective and no rows, with the client's
// settings applied. Column i stands for variable i, which is why SetObjective and AddConstraints
// can use polynomial keys as column numbers.
GurobiModel GurobiClient::NewModel(std::int64_t num_vars) const {
  // A negative count turns into a huge unsigned number and is refused by the same test.
  CheckGurobiProblemSize(static_cast<std::uint64_t>(num_vars));
  GRBenv* env = SharedEnv();
  GRBmodel* raw = nullptr;
  const int code = gurobi_api.GRBnewmodel(env, &raw, "Corvane", 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Owned before the check, so a model handed back along with an error is still freed. The error
  // text comes from the shared environment, because on failure there may be no model to ask.
  GurobiModel model(raw);
  CheckGurobiError(env, code);
  ApplyParameters(model);
  const int n = static_cast<int>(num_vars);
  std::vector<char> types(static_cast<std::size_t>(n), 'B');
  model.Check(gurobi_api.GRBaddvars(model.get(), n, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    types.data(), nullptr));
  return model;
}

// ---- objective and constraints ------------------------------------------------------

template <class C>
void GurobiClient::SetObjective(const GurobiModel& model, const Poly<Binary, C>& poly) {
  // The length of a key is the degree of its term. For 3 + 2*x0 - x0*x1, the 3 goes to ObjCon, the
  // 2 to the Obj entry of column 0, and the last term is collected as row 0, column 1, value -1.
  // Quadratic terms are gathered so that one call adds them all. The model sense is left at
  // Gurobi's default, which is to minimise.
  std::vector<int> rows, cols;
  std::vector<double> vals;
  rows.reserve(poly.size());
  cols.reserve(poly.size());
  vals.reserve(poly.size());
  for (const auto& [key, coef] : poly.terms) {
    const double c = gurobi_detail::GurobiReal(static_cast<double>(coef));
    switch (key.size()) {
      case 0:
        model.Check(gurobi_api.GRBsetdblattr(model.get(), "ObjCon", c));
        break;
      case 1:
        model.Check(gurobi_api.GRBsetdblattrelement(model.get(), "Obj", static_cast<int>(key[0]), c));
        break;
      case 2:
        rows.push_back(static_cast<int>(key[0]));
        cols.push_back(static_cast<int>(key[1]));
        vals.push_back(c);
        break;
      default:
        // Gurobi's quadratic objective cannot hold a term of degree 3 or more. The half-filled
        // model is dropped by its owner as the exception passes.
        ThrowPolyNotQuadratic();
    }
  }
  if (!rows.empty()) {
    model.Check(gurobi_api.GRBaddqpterms(model.get(), gurobi_detail::ToGurobiCount(rows.size()), rows.data(),
                                         cols.data(), vals.data()));
  }
}

namespace {

constexpr double kGurobiRowTolerance = 1e-10;

// One constraint row before it goes to Gurobi: sense and right-hand side.
struct RowBound {
  // Gurobi's notation: '<' means at most, '>' means at least, '=' means equal. Strict senses do
  // not exist, so RowBounds has to move the right-hand side instead.
  char sense;
  double rhs;
};

// The margin of a strict inequality on real data: twice the feasibility
// tolerance of the model's environment, and never below 1e-10.
double StrictMargin(const GurobiModel& model) {
  double tolerance = 1e-6;  // Gurobi's default, for a library without the query
  if (gurobi_api.GRBgetdblparam) {
    GRBenv* env = model.env();
    // Asked from the model's own environment, so a tolerance set by the parameter file counts.
    // ApplyParameters must therefore have run before.
    CheckGurobiError(env, gurobi_api.GRBgetdblparam(env, "FeasibilityTol", &tolerance));
  }
  // Gurobi accepts a row that is violated by up to the tolerance. For x < 5 and a tolerance of
  // 1e-6 the row is x <= 5 - 2e-6; even at the full violation x stays at or below 5 - 1e-6, still
  // under 5. A margin of one tolerance would let x reach 5.
  return std::max(kGurobiRowTolerance, 2.0 * tolerance);
}

// The rows of one condition kind: one, or two (lower row first) for an
// equality on a quadratic row.
template <class C>
std::vector<RowBound> RowBounds(std::int32_t kind, double r, bool quadratic, const GurobiModel& model) {
  // Kinds 1 and 2 are at most and at least, 3 and 4 their strict forms, and any other value is
  // treated as equality.
  constexpr double eps = kGurobiRowTolerance;
  if constexpr (std::is_same_v<C, int>) {
    // Integer data take integer values, so a strict bound is the next integer.
    switch (static_cast<std::uint32_t>(kind)) {
      case 1: return {{'<', r}};
      case 2: return {{'>', r}};
      // For example, x0 + x1 < 2 becomes x0 + x1 <= 1. No solution is lost, since the left side
      // cannot lie between 1 and 2.
      case 3: return {{'<', r - 1.0}};
      case 4: return {{'>', r + 1.0}};
      default: return quadratic ? std::vector<RowBound>{{'>', r - eps}, {'<', r}} : std::vector<RowBound>{{'=', r}};
    }
  } else {
    switch (static_cast<std::uint32_t>(kind)) {
      // Real sums carry rounding errors, so the bound is loosened by 1e-10 to keep a point that
      // meets it exactly. The strict kinds below are tightened instead.
      case 1: return {{'<', r + eps}};
      case 2: return {{'>', r - eps}};
      case 3: return {{'<', r - StrictMargin(model)}};
      case 4: return {{'>', r + StrictMargin(model)}};
      default:
        return quadratic ? std::vector<RowBound>{{'>', r - eps}, {'<', r + eps}} : std::vector<RowBound>{{'=', r}};
    }
  }
}

}  // namespace

// Turns each constraint into rows. Quadratic rows go to Gurobi one by one as they are met. Linear
// rows are gathered in compressed row form and added by a single call at the end. The model must
// already have a column for every index the terms use.
template <class C, class W>
void GurobiClient::AddConstraints(const GurobiModel& model, std::vector<ConstraintTerm<Binary, C, W>>& terms) {
  std::vector<int> starts, indices;
  std::vector<double> values, rhs;
  std::vector<char> senses;
  starts.reserve(terms.size());
  senses.reserve(terms.size());
  rhs.reserve(terms.size());
  for (auto& term : terms) {
    const Poly<Binary, C>& p = gurobi_detail::ConstraintRowPoly(term);
    const Constraint<Binary, C>& constraint = term.first;
    // A term that lacks a condition or a logical polynomial keeps these defaults, so its row
    // polynomial is required to equal 0.
    std::int32_t kind = ConditionKind::eq;
    // Integer bounds and constants are combined exactly before they become reals.
    std::int64_t int_bound = 0;
    double real_bound = 0.0;
    if (constraint.condition_ && constraint.logical_poly_) {
      kind = constraint.condition_->kind_;
      if constexpr (std::is_same_v<C, int>) {
        int_bound = constraint.condition_->value_;
      } else {
        real_bound = constraint.condition_->value_;
      }
    }
    bool quadratic = false;
    for (const auto& entry : p.terms) {
      // The degree is checked over the whole polynomial before any row of this constraint is made,
      // since one quadratic term decides which form all of its terms take.
      if (entry.first.size() > 2) ThrowPolyNotQuadratic();
      if (entry.first.size() == 2) quadratic = true;
    }
    double r;
    if constexpr (std::is_same_v<C, int>) {
      // Gurobi rows hold no constant, so it moves to the right: x0 + x1 + 3 <= 4 becomes x0 + x1
      // <= 1. Subtracting in 64 bits avoids the overflow that int could have, for instance with a
      // constant of -2147483648.
      r = static_cast<double>(int_bound - static_cast<std::int64_t>(p.Constant()));
    } else {
      r = gurobi_detail::GurobiReal(real_bound - p.Constant());
    }
    if (quadratic) {
      std::vector<int> lin_idx, q_rows, q_cols;
      std::vector<double> lin_val, q_val;
      for (const auto& [key, coef] : p.terms) {
        // Constant terms match neither branch; they are already part of r.
        if (key.size() == 1) {
          lin_idx.push_back(static_cast<int>(key[0]));
          lin_val.push_back(gurobi_detail::GurobiReal(static_cast<double>(coef)));
        } else if (key.size() == 2) {
          q_rows.push_back(static_cast<int>(key[0]));
          q_cols.push_back(static_cast<int>(key[1]));
          q_val.push_back(gurobi_detail::GurobiReal(static_cast<double>(coef)));
        }
      }
      // An equality gives two rows over the same coefficients, which together hold the value
      // within a narrow band around r.
      for (const RowBound& row : RowBounds<C>(kind, r, true, model)) {
        model.Check(gurobi_api.GRBaddqconstr(model.get(), gurobi_detail::ToGurobiCount(lin_idx.size()),
                                             lin_idx.data(), lin_val.data(),
                                             gurobi_detail::ToGurobiCount(q_rows.size()), q_rows.data(),
                                             q_cols.data(), q_val.data(), row.sense, row.rhs, nullptr));
      }
    } else {
      for (const RowBound& row : RowBounds<C>(kind, r, false, model)) {
        // A row begins where the entries so far end. The rows x0 + x2 and x1 give starts {0, 2}
        // and indices {0, 2, 1}. The start must be recorded before the row's entries are pushed.
        starts.push_back(gurobi_detail::ToGurobiCount(indices.size()));
        for (const auto& [key, coef] : p.terms) {
          if (key.size() != 1) continue;
          indices.push_back(static_cast<int>(key[0]));
          values.push_back(gurobi_detail::GurobiReal(static_cast<double>(coef)));
        }
        senses.push_back(row.sense);
        rhs.push_back(row.rhs);
      }
    }
  }
  // Also called when no linear row was gathered, with both counts 0.
  model.Check(gurobi_api.GRBaddconstrs(model.get(), gurobi_detail::ToGurobiCount(starts.size()),
                                       gurobi_detail::ToGurobiCount(indices.size()), starts.data(), indices.data(),
                                       values.data(), senses.data(), rhs.data(), nullptr));
}

// ---- building ---------------------------------------------------------------------------

template <class C>
GurobiModel GurobiClient::BuildModel(const Poly<Binary, C>& poly) const {
  // Indices start at 0, so the highest one plus 1 is the number of columns: a polynomial in x0 and
  // x4 gets five, including the unused ones between.
  GurobiModel model = NewModel(static_cast<std::int64_t>(poly.MaxIndex()) + 1);
  SetObjective(model, poly);
  return model;
}

template <class C, class TC, class W>
GurobiModel GurobiClient::BuildModel(const Poly<Binary, C>& poly,
                                     std::vector<ConstraintTerm<Binary, TC, W>>& terms) const {
  // The count takes the constraint terms into account as well, because a variable may occur in a
  // constraint and not in the objective, and AddConstraints needs its column to exist.
  const std::uint64_t n =
      gurobi_detail::VariableCountWithTerms(static_cast<std::uint64_t>(poly.MaxIndex()) + 1, terms);
  // Tested while still unsigned, before the cast to a signed type for NewModel.
  CheckGurobiProblemSize(n);
  GurobiModel model = NewModel(static_cast<std::int64_t>(n));
  SetObjective(model, poly);
  AddConstraints(model, terms);
  return model;
}

// ---- running -------------------------------------------------------------------------------

void RunGurobiInterruptibly(const GurobiModel& model, const GurobiSlot<gurobi_fn::GRBoptimize>& call) {
  // Shared by solving and tuning: GRBoptimize and GRBtunemodel have the same signature, so either
  // can be passed as call. The result code is checked inside the work function, where the failing
  // call was made.
  GRBmodel* handle = model.get();
  RunInterruptibly(
      [handle, &call] {
        const int code = call(handle);
        CheckGurobiError(gurobi_api.GRBgetenv(handle), code);
      },
      // Gurobi stops at its next check and the call returns; the worker is
      // never cancelled inside the library.
      [handle] { gurobi_api.GRBterminate(handle); });
}

namespace {

// Rounds to the nearest integer, ties to even, whatever rounding mode the
// thread had; the mode is put back afterwards.
class NearestRounding {
 public:
  NearestRounding() : previous_(std::fegetround()) { std::fesetround(FE_TONEAREST); }
  ~NearestRounding() { std::fesetround(previous_); }

 private:
  int previous_;
};

}  // namespace

ClientResult<GurobiClient> GurobiClient::ReadResult(const GurobiModel& model) {
  // Reads the run's figures while the model is still alive, so it must come before Release.
  // Without a solution the list stays empty, yet runtime and status are filled in all the same.
  ClientResult<GurobiClient> result;
  double runtime = 0.0;
  model.Check(gurobi_api.GRBgetdblattr(model.get(), "Runtime", &runtime));
  int solution_count = 0;
  model.Check(gurobi_api.GRBgetintattr(model.get(), "SolCount", &solution_count));
  // Gurobi has no ObjVal or X to give when no solution was found, and asking for them is an error.
  if (solution_count > 0) {
    int num_vars = 0;
    model.Check(gurobi_api.GRBgetintattr(model.get(), "NumVars", &num_vars));
    double objective = 0.0;
    model.Check(gurobi_api.GRBgetdblattr(model.get(), "ObjVal", &objective));
    std::vector<double> x(static_cast<std::size_t>(std::max(num_vars, 0)), 0.0);
    if (!x.empty()) model.Check(gurobi_api.GRBgetdblattrarray(model.get(), "X", 0, num_vars, x.data()));
    std::vector<int> values;
    values.reserve(x.size());
    {
      // Limited to this block so that the caller's rounding mode is back before any further
      // library call. Under upward rounding, a value of 1e-9 would otherwise become 1.
      NearestRounding rounding;
      for (double v : x) {
        const double rounded = std::nearbyint(v);
        // Gurobi meets integrality only within a tolerance, so 0.9999999 is normal and rounds to
        // 1. A tiny negative value rounds to -0.0, which equals 0.0 and passes. A 2 is refused,
        // and so is NaN, as it differs from both numbers.
        if (rounded != 0.0 && rounded != 1.0) throw std::runtime_error("gurobi returned non-binary number");
        values.push_back(static_cast<int>(rounded));
      }
    }
    result.solutions.emplace_back(std::move(values), objective);
  }
  result.timing.runtime = runtime;
  int status = 0;
  model.Check(gurobi_api.GRBgetintattr(model.get(), "Status", &status));
  result.status.value = status;
  result.status.optimal = status == kGurobiStatusOptimal;
  result.status.time_limit = status == kGurobiStatusTimeLimit;
  result.status.status_code = GurobiStatusName(status);
  return result;
}

// Writes the model before the run, so the file is there even if solving fails, and the solution
// after it. Both writes and ReadResult need the live model and so precede Release.
ClientResult<GurobiClient> GurobiClient::OptimizeModel(GurobiModel& model, bool ising) const {
  if (write_model_value && !write_model_value->empty()) {
    model.Check(gurobi_api.GRBwrite(model.get(), write_model_value->c_str()));
  }
  RunGurobiInterruptibly(model, gurobi_api.GRBoptimize);
  if (write_solution_value && !write_solution_value->empty()) {
    model.Check(gurobi_api.GRBwrite(model.get(), write_solution_value->c_str()));
  }
  ClientResult<GurobiClient> result = ReadResult(model);
  // Freed explicitly, not left to the destructor, so that a failure to free reaches the caller as
  // an exception.
  model.Release();
  // An Ising problem was solved in its binary form, so the 0 and 1 values have to be turned back
  // into spins.
  if (ising) BinaryValuesToSpins(result);
  return result;
}

namespace {

// A new, empty file with a random name of the pattern XXXX-XXXX-XXXX-XXXX.prm
// (hexadecimal digits from a strong random source) in the temporary
// directory, created exclusively with owner-only permissions so that nobody
// can have placed a file or a link there first.
std::string CreateUniqueTuneFile() {
  const boost::filesystem::path dir = boost::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const boost::filesystem::path path = dir / boost::filesystem::unique_path("%%%%-%%%%-%%%%-%%%%.prm");
    // O_EXCL makes the call fail with EEXIST if the name is taken, even by a link. Only that error
    // leads to another random name, for up to 100 attempts; other errors, such as a missing
    // permission, would not go away by retrying and are thrown at once.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path.string();
    }
    if (errno != EEXIST) {
      throw std::system_error(errno, std::generic_category(), "cannot create a tuning file in " + dir.string());
    }
  }
  throw std::runtime_error("cannot create a unique tuning file in " + dir.string());
}

}  // namespace

// Writes the best parameter set found and returns the file's path, or nothing when tuning gave no
// result; in that case no file is created either.
std::optional<std::string> GurobiClient::SaveTuneResult(const GurobiModel& model) const {
  int count = 0;
  model.Check(gurobi_api.GRBgetintattr(model.get(), "TuneResultCount", &count));
  if (count <= 0) return std::nullopt;
  // Tuning results are ordered from best to worst, so 0 is the best. This call loads its
  // parameters into the model, and the GRBwrite to a .prm name then saves them; without it the
  // model's earlier parameters would be written.
  model.Check(gurobi_api.GRBgettuneresult(model.get(), 0));
  if (parameters.tune_file_value) {
    model.Check(gurobi_api.GRBwrite(model.get(), parameters.tune_file_value->c_str()));
    return parameters.tune_file_value;
  }
  const std::string path = CreateUniqueTuneFile();
  // A file made here is useless if writing it fails, so it is removed before the error goes on. A
  // tune_file chosen by the user is not touched on failure.
  try {
    model.Check(gurobi_api.GRBwrite(model.get(), path.c_str()));
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
  return path;
}

// Tunes, saves the best parameters and frees the model. When no tune_file is set, the returned
// path names a temporary file that is left for the caller to delete.
std::optional<std::string> GurobiClient::TuneModel(GurobiModel& model) const {
  RunGurobiInterruptibly(model, gurobi_api.GRBtunemodel);
  std::optional<std::string> path = SaveTuneResult(model);
  try {
    model.Release();
  } catch (...) {
    // A file made for this tuning, which the caller will not learn of.
    if (path && !parameters.tune_file_value) ::unlink(path->c_str());
    throw;
  }
  return path;
}

// ---- solve and tune of every input form --------------------------------------------------

template <class Kind, class C>
ClientResult<GurobiClient> GurobiClient::SolveImpl(const Poly<Kind, C>& poly) const {
  // Both branches are chosen at compile time. The flag passed to OptimizeModel has to match the
  // branch: true exactly when the polynomial was converted to binary variables first.
  if constexpr (Kind::kIsBinary) {
    GurobiModel model = BuildModel(poly);
    return OptimizeModel(model, false);
  } else {
    GurobiModel model = BuildModel(QuadraticToBinary(poly, ThrowPolyNotQuadratic));
    return OptimizeModel(model, true);
  }
}

template <class C, class TC, class W>
ClientResult<GurobiClient> GurobiClient::SolveImpl(const Poly<Binary, C>& poly,
                                                   std::vector<ConstraintTerm<Binary, TC, W>>& terms) const {
  GurobiModel model = BuildModel(poly, terms);
  return OptimizeModel(model, false);
}

template <class Kind, class C>
std::optional<std::string> GurobiClient::Tune(const Poly<Kind, C>& poly) const {
  if constexpr (Kind::kIsBinary) {
    GurobiModel model = BuildModel(poly);
    return TuneModel(model);
  } else {
    // Only a parameter file comes out of tuning, so unlike in SolveImpl there are no values to
    // convert back.
    GurobiModel model = BuildModel(QuadraticToBinary(poly, ThrowPolyNotQuadratic));
    return TuneModel(model);
  }
}

template <class C, class TC, class W>
std::optional<std::string> GurobiClient::Tune(const Poly<Binary, C>& poly,
                                              std::vector<ConstraintTerm<Binary, TC, W>>& terms) const {
  GurobiModel model = BuildModel(poly, terms);
  return TuneModel(model);
}

// ---- instances -------------------------------------------------------------------------------

#define CORVANE_GUROBI_POLY_FORMS(Kind, C)                                                   \
  template ClientResult<GurobiClient> GurobiClient::SolveImpl(const Poly<Kind, C>&) const; \
  template std::optional<std::string> GurobiClient::Tune(const Poly<Kind, C>&) const;
// The template bodies live in this .cpp, so each combination of types that callers use has to be
// instantiated here. One that is missing compiles at the call but fails to link.
CORVANE_GUROBI_POLY_FORMS(Binary, double)
CORVANE_GUROBI_POLY_FORMS(Binary, int)
CORVANE_GUROBI_POLY_FORMS(Ising, double)
CORVANE_GUROBI_POLY_FORMS(Ising, int)
#undef CORVANE_GUROBI_POLY_FORMS

template GurobiModel GurobiClient::BuildModel(const Poly<Binary, double>&) const;
template GurobiModel GurobiClient::BuildModel(const Poly<Binary, int>&) const;
template void GurobiClient::SetObjective(const GurobiModel&, const Poly<Binary, double>&);
template void GurobiClient::SetObjective(const GurobiModel&, const Poly<Binary, int>&);

// Objective coefficient type, constraint coefficient type, weight type: the
// binary models of the solver path.
#define CORVANE_GUROBI_TERM_FORMS(C, TC, W)                                                               \
  template GurobiModel GurobiClient::BuildModel(const Poly<Binary, C>&,                                 \
                                                std::vector<ConstraintTerm<Binary, TC, W>>&) const;    \
  template ClientResult<GurobiClient> GurobiClient::SolveImpl(const Poly<Binary, C>&,                   \
                                                              std::vector<ConstraintTerm<Binary, TC, W>>&) const; \
  template std::optional<std::string> GurobiClient::Tune(const Poly<Binary, C>&,                        \
                                                         std::vector<ConstraintTerm<Binary, TC, W>>&) const;
// The third form pairs a real objective with integer constraints. Their rows then follow the exact
// integer rules of RowBounds, since that choice depends on the constraint type and not on the
// objective's.
CORVANE_GUROBI_TERM_FORMS(double, double, double)
CORVANE_GUROBI_TERM_FORMS(int, int, int)
CORVANE_GUROBI_TERM_FORMS(double, int, double)
#undef CORVANE_GUROBI_TERM_FORMS

template void GurobiClient::AddConstraints(const GurobiModel&, std::vector<ConstraintTerm<Binary, double, double>>&);
template void GurobiClient::AddConstraints(const GurobiModel&, std::vector<ConstraintTerm<Binary, int, int>>&);
template void GurobiClient::AddConstraints(const GurobiModel&, std::vector<ConstraintTerm<Binary, int, double>>&);

}  // namespace liborv::client
