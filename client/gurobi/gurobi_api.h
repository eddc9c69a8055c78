// The process-wide table of the Gurobi C interface's entry points. The module
// never links the Gurobi library: the loader (gurobi_loader.h) opens it at run
// time and fills every slot here by name, once per process. A slot holds a
// plain function pointer or nothing; calling an empty slot raises
// std::bad_function_call before anything else happens, so a library that
// lacks an entry point fails the one call that needs it and nothing else.
//
// The slots are written only by the loader, under its mutex, before the first
// environment exists; every use goes through an environment, so readers
// (the calling thread and the worker threads started later) need no lock.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>

// Opaque handles of the Gurobi interface: declared, never defined or looked into.
struct _GRBenv;
struct _GRBmodel;
struct _GRBsvec;

namespace liborv::client {

using GRBenv = _GRBenv;
using GRBmodel = _GRBmodel;

// The C function type of every entry point, under the entry point's own name.
namespace gurobi_fn {
using Callback = int(_GRBmodel*, void*, int, void*);
using LogCallback = int(char*);

using GRBisqp = int(_GRBenv**, const char*, const char*, const char*, const char*, const char*);
using GRBgetattrinfo = int(_GRBmodel*, const char*, int*, int*, int*);
using GRBisattravailable = int(_GRBmodel*, const char*);
using GRBgetintattr = int(_GRBmodel*, const char*, int*);
using GRBsetintattr = int(_GRBmodel*, const char*, int);
using GRBgetintattrelement = int(_GRBmodel*, const char*, int, int*);
using GRBsetintattrelement = int(_GRBmodel*, const char*, int, int);
using GRBgetintattrarray = int(_GRBmodel*, const char*, int, int, int*);
using GRBsetintattrarray = int(_GRBmodel*, const char*, int, int, int*);
using GRBgetintattrlist = int(_GRBmodel*, const char*, int, int*, int*);
using GRBsetintattrlist = int(_GRBmodel*, const char*, int, int*, int*);
using GRBgetcharattrelement = int(_GRBmodel*, const char*, int, char*);
using GRBsetcharattrelement = int(_GRBmodel*, const char*, int, char);
using GRBgetcharattrarray = int(_GRBmodel*, const char*, int, int, char*);
using GRBsetcharattrarray = int(_GRBmodel*, const char*, int, int, char*);
using GRBgetcharattrlist = int(_GRBmodel*, const char*, int, int*, char*);
using GRBsetcharattrlist = int(_GRBmodel*, const char*, int, int*, char*);
using GRBgetdblattr = int(_GRBmodel*, const char*, double*);
using GRBsetdblattr = int(_GRBmodel*, const char*, double);
using GRBgetdblattrelement = int(_GRBmodel*, const char*, int, double*);
using GRBsetdblattrelement = int(_GRBmodel*, const char*, int, double);
using GRBgetdblattrarray = int(_GRBmodel*, const char*, int, int, double*);
using GRBsetdblattrarray = int(_GRBmodel*, const char*, int, int, double*);
using GRBgetdblattrlist = int(_GRBmodel*, const char*, int, int*, double*);
using GRBsetdblattrlist = int(_GRBmodel*, const char*, int, int*, double*);
using GRBgetstrattr = int(_GRBmodel*, const char*, char**);
using GRBsetstrattr = int(_GRBmodel*, const char*, const char*);
using GRBgetstrattrelement = int(_GRBmodel*, const char*, int, char**);
using GRBsetstrattrelement = int(_GRBmodel*, const char*, int, const char*);
using GRBgetstrattrarray = int(_GRBmodel*, const char*, int, int, char**);
using GRBsetstrattrarray = int(_GRBmodel*, const char*, int, int, char**);
using GRBgetstrattrlist = int(_GRBmodel*, const char*, int, int*, char**);
using GRBsetstrattrlist = int(_GRBmodel*, const char*, int, int*, char**);
using GRBsetcallbackfunc = int(_GRBmodel*, Callback*, void*);
using GRBgetcallbackfunc = int(_GRBmodel*, Callback**);
using GRBsetlogcallbackfunc = int(_GRBmodel*, LogCallback*);
using GRBsetlogcallbackfuncenv = int(_GRBenv*, LogCallback*);
using GRBcbget = int(void*, int, int, void*);
using GRBcbsetparam = int(void*, const char*, const char*);
using GRBcbsolution = int(void*, const double*, double*);
using GRBcbcut = int(void*, int, const int*, const double*, char, double);
using GRBcblazy = int(void*, int, const int*, const double*, char, double);
using GRBgetcoeff = int(_GRBmodel*, int, int, double*);
using GRBgetconstrs = int(_GRBmodel*, int*, int*, int*, double*, int, int);
using GRBXgetconstrs = int(_GRBmodel*, std::size_t*, std::size_t*, int*, double*, int, int);
using GRBgetvars = int(_GRBmodel*, int*, int*, int*, double*, int, int);
using GRBXgetvars = int(_GRBmodel*, std::size_t*, std::size_t*, int*, double*, int, int);
using GRBgetsos = int(_GRBmodel*, int*, int*, int*, int*, double*, int, int);
using GRBgetgenconstrMax = int(_GRBmodel*, int, int*, int*, int*, double*);
using GRBgetgenconstrMin = int(_GRBmodel*, int, int*, int*, int*, double*);
using GRBgetgenconstrAbs = int(_GRBmodel*, int, int*, int*);
using GRBgetgenconstrAnd = int(_GRBmodel*, int, int*, int*, int*);
using GRBgetgenconstrOr = int(_GRBmodel*, int, int*, int*, int*);
using GRBgetgenconstrIndicator = int(_GRBmodel*, int, int*, int*, int*, int*, double*, char*, double*);
using GRBgetq = int(_GRBmodel*, int*, int*, int*, double*);
using GRBgetqconstr = int(_GRBmodel*, int, int*, int*, double*, int*, int*, int*, double*);
using GRBgetvarbyname = int(_GRBmodel*, const char*, int*);
using GRBgetconstrbyname = int(_GRBmodel*, const char*, int*);
using GRBgetpwlobj = int(_GRBmodel*, int, int*, double*, double*);
using GRBoptimize = int(_GRBmodel*);
using GRBoptimizeasync = int(_GRBmodel*);
using GRBcopymodel = _GRBmodel*(_GRBmodel*);
using GRBfixedmodel = _GRBmodel*(_GRBmodel*);
using GRBfeasrelax = int(_GRBmodel*, int, int, double*, double*, double*, double*);
using GRBgetcbwhatinfo = int(void*, int, int*, int*);
using GRBrelaxmodel = int(_GRBmodel*, _GRBmodel**);
using GRBconverttofixed = int(_GRBmodel*);
using GRBpresolvemodel = int(_GRBmodel*, _GRBmodel**);
using GRBiismodel = int(_GRBmodel*, _GRBmodel**);
using GRBfeasibility = int(_GRBmodel*, _GRBmodel**);
using GRBlinearizemodel = int(_GRBmodel*, _GRBmodel**);
using GRBloadenvsyscb = int(_GRBenv**, const char*, void* (*)(std::size_t, void*),
                            void* (*)(std::size_t, std::size_t, void*), void* (*)(void*, std::size_t, void*),
                            void (*)(void*, void*), int (*)(void**, void (*)(void*), void*, void*),
                            void (*)(void*, void*), void*);
using GRBreadmodel = int(_GRBenv*, const char*, _GRBmodel**);
using GRBread = int(_GRBmodel*, const char*);
using GRBwrite = int(_GRBmodel*, const char*);
using GRBismodelfile = int(const char*);
using GRBfiletype = int(const char*);
using GRBisrecordfile = int(const char*);
using GRBnewmodel = int(_GRBenv*, _GRBmodel**, const char*, int, double*, double*, double*, char*, char**);
using GRBloadmodel = int(_GRBenv*, _GRBmodel**, const char*, int, int, int, double, double*, char*, double*, int*,
                         int*, int*, double*, double*, double*, char*, char**, char**);
using GRBXloadmodel = int(_GRBenv*, _GRBmodel**, const char*, int, int, int, double, double*, char*, double*,
                          std::size_t*, int*, int*, double*, double*, double*, char*, char**, char**);
using GRBaddvar = int(_GRBmodel*, int, int*, double*, double, double, double, char, const char*);
using GRBaddvars = int(_GRBmodel*, int, int, int*, int*, double*, double*, double*, double*, char*, char**);
using GRBXaddvars = int(_GRBmodel*, int, std::size_t, std::size_t*, int*, double*, double*, double*, double*, char*,
                        char**);
using GRBaddconstr = int(_GRBmodel*, int, int*, double*, char, double, const char*);
using GRBaddconstrs = int(_GRBmodel*, int, int, int*, int*, double*, char*, double*, char**);
using GRBXaddconstrs = int(_GRBmodel*, int, std::size_t, std::size_t*, int*, double*, char*, double*, char**);
using GRBaddrangeconstr = int(_GRBmodel*, int, int*, double*, double, double, const char*);
using GRBaddrangeconstrs = int(_GRBmodel*, int, int, int*, int*, double*, double*, double*, char**);
using GRBXaddrangeconstrs = int(_GRBmodel*, int, std::size_t, std::size_t*, int*, double*, double*, double*, char**);
using GRBaddsos = int(_GRBmodel*, int, int, int*, int*, int*, double*);
using GRBaddgenconstrMax = int(_GRBmodel*, const char*, int, int, const int*, double);
using GRBaddgenconstrMin = int(_GRBmodel*, const char*, int, int, const int*, double);
using GRBaddgenconstrAbs = int(_GRBmodel*, const char*, int, int);
using GRBaddgenconstrAnd = int(_GRBmodel*, const char*, int, int, const int*);
using GRBaddgenconstrOr = int(_GRBmodel*, const char*, int, int, const int*);
using GRBaddgenconstrIndicator = int(_GRBmodel*, const char*, int, int, int, const int*, const double*, char, double);
using GRBaddqconstr = int(_GRBmodel*, int, int*, double*, int, int*, int*, double*, char, double, const char*);
using GRBaddcone = int(_GRBmodel*, int, int*);
using GRBaddqpterms = int(_GRBmodel*, int, int*, int*, double*);
using GRBdelvars = int(_GRBmodel*, int, int*);
using GRBdelconstrs = int(_GRBmodel*, int, int*);
using GRBdelsos = int(_GRBmodel*, int, int*);
using GRBdelgenconstrs = int(_GRBmodel*, int, int*);
using GRBdelqconstrs = int(_GRBmodel*, int, int*);
using GRBdelq = int(_GRBmodel*);
using GRBchgcoeffs = int(_GRBmodel*, int, int*, int*, double*);
using GRBXchgcoeffs = int(_GRBmodel*, std::size_t, int*, int*, double*);
using GRBsetpwlobj = int(_GRBmodel*, int, int, double*, double*);
using GRBupdatemodel = int(_GRBmodel*);
using GRBresetmodel = int(_GRBmodel*);
using GRBfreemodel = int(_GRBmodel*);
using GRBcomputeIIS = int(_GRBmodel*);
using GRBFSolve = int(_GRBmodel*, _GRBsvec*, _GRBsvec*);
using GRBBinvColj = int(_GRBmodel*, int, _GRBsvec*);
using GRBBinvj = int(_GRBmodel*, int, _GRBsvec*);
using GRBBSolve = int(_GRBmodel*, _GRBsvec*, _GRBsvec*);
using GRBBinvi = int(_GRBmodel*, int, _GRBsvec*);
using GRBBinvRowi = int(_GRBmodel*, int, _GRBsvec*);
using GRBgetBasisHead = int(_GRBmodel*, int*);
using GRBstrongbranch = int(_GRBmodel*, int, int*, double*, double*, int*);
using GRBcheckmodel = int(_GRBmodel*);
using GRBsetsignal = void(_GRBmodel*);
using GRBterminate = void(_GRBmodel*);
using GRBreplay = int(const char*);
using GRBsetobjective = int(_GRBmodel*, int, double, int, int*, double*, int, int*, int*, double*);
using GRBsetobjectiven = int(_GRBmodel*, int, int, double, double, double, const char*, double, int, int*, double*);
using GRBmsg = void(_GRBenv*, const char*);
using GRBgetlogfile = int(_GRBenv*, std::FILE**);
using GRBsetlogfile = int(_GRBenv*, std::FILE*);
using GRBgetintparam = int(_GRBenv*, const char*, int*);
using GRBgetdblparam = int(_GRBenv*, const char*, double*);
using GRBgetstrparam = int(_GRBenv*, const char*, char*);
using GRBgetintparaminfo = int(_GRBenv*, const char*, int*, int*, int*, int*);
using GRBgetdblparaminfo = int(_GRBenv*, const char*, double*, double*, double*, double*);
using GRBgetstrparaminfo = int(_GRBenv*, const char*, char*, char*);
using GRBsetparam = int(_GRBenv*, const char*, const char*);
using GRBsetintparam = int(_GRBenv*, const char*, int);
using GRBsetdblparam = int(_GRBenv*, const char*, double);
using GRBsetstrparam = int(_GRBenv*, const char*, const char*);
using GRBgetparamtype = int(_GRBenv*, const char*);
using GRBresetparams = int(_GRBenv*);
using GRBcopyparams = int(_GRBenv*, _GRBenv*);
using GRBwriteparams = int(_GRBenv*, const char*);
using GRBreadparams = int(_GRBenv*, const char*);
using GRBgetnumparams = int(_GRBenv*);
using GRBgetparamname = int(_GRBenv*, int, char**);
using GRBgetnumattributes = int(_GRBmodel*);
using GRBgetattrname = int(_GRBmodel*, int, char**);
using GRBloadenv = int(_GRBenv**, const char*);
using GRBloadenvadv = int(_GRBenv**, const char*, int, int, int, int, const char*, const char*, const char*,
                          const char*, int, int, const char*, const char*, const char*, Callback*, void*);
using GRBloadclientenv = int(_GRBenv**, const char*, const char*, int, const char*, int, double);
using GRBloadclientenvadv = int(_GRBenv**, const char*, const char*, int, const char*, int, double, Callback*,
                                void*);
using GRBloadcloudenv = int(_GRBenv**, const char*, const char*, const char*, const char*, int);
using GRBloadcloudenvadv = int(_GRBenv**, const char*, const char*, const char*, const char*, int, Callback*,
                               void*);
using GRBgetenv = _GRBenv*(_GRBmodel*);
using GRBgetconcurrentenv = _GRBenv*(_GRBmodel*, int);
using GRBdiscardconcurrentenvs = void(_GRBmodel*);
using GRBgetmultiobjenv = _GRBenv*(_GRBmodel*, int);
using GRBdiscardmultiobjenvs = void(_GRBmodel*);
using GRBreleaselicense = void(_GRBenv*);
using GRBfreeenv = void(_GRBenv*);
using GRBgeterrormsg = const char*(_GRBenv*);
using GRBgetmerrormsg = const char*(_GRBmodel*);
using GRBversion = void(int*, int*, int*);
using GRBplatform = char*();
using GRBtunemodel = int(_GRBmodel*);
using GRBtunemodels = int(int, _GRBmodel**, _GRBmodel*, _GRBmodel*);
using GRBgettuneresult = int(_GRBmodel*, int);
using GRBgettunelog = int(_GRBmodel*, int, char**);
using GRBtunemodeladv = int(_GRBmodel*, _GRBmodel*, _GRBmodel*);
using GRBsync = int(_GRBmodel*);
}  // namespace gurobi_fn

// Every entry point in table order, which is also the order of resolution.
#define CORVANE_GUROBI_ENTRY_POINTS(X)                                                                           \
  X(GRBisqp) X(GRBgetattrinfo) X(GRBisattravailable) X(GRBgetintattr) X(GRBsetintattr) X(GRBgetintattrelement)   \
  X(GRBsetintattrelement) X(GRBgetintattrarray) X(GRBsetintattrarray) X(GRBgetintattrlist) X(GRBsetintattrlist)  \
  X(GRBgetcharattrelement) X(GRBsetcharattrelement) X(GRBgetcharattrarray) X(GRBsetcharattrarray)                \
  X(GRBgetcharattrlist) X(GRBsetcharattrlist) X(GRBgetdblattr) X(GRBsetdblattr) X(GRBgetdblattrelement)          \
  X(GRBsetdblattrelement) X(GRBgetdblattrarray) X(GRBsetdblattrarray) X(GRBgetdblattrlist) X(GRBsetdblattrlist)  \
  X(GRBgetstrattr) X(GRBsetstrattr) X(GRBgetstrattrelement) X(GRBsetstrattrelement) X(GRBgetstrattrarray)        \
  X(GRBsetstrattrarray) X(GRBgetstrattrlist) X(GRBsetstrattrlist) X(GRBsetcallbackfunc) X(GRBgetcallbackfunc)    \
  X(GRBsetlogcallbackfunc) X(GRBsetlogcallbackfuncenv) X(GRBcbget) X(GRBcbsetparam) X(GRBcbsolution) X(GRBcbcut) \
  X(GRBcblazy) X(GRBgetcoeff) X(GRBgetconstrs) X(GRBXgetconstrs) X(GRBgetvars) X(GRBXgetvars) X(GRBgetsos)       \
  X(GRBgetgenconstrMax) X(GRBgetgenconstrMin) X(GRBgetgenconstrAbs) X(GRBgetgenconstrAnd) X(GRBgetgenconstrOr)   \
  X(GRBgetgenconstrIndicator) X(GRBgetq) X(GRBgetqconstr) X(GRBgetvarbyname) X(GRBgetconstrbyname)               \
  X(GRBgetpwlobj) X(GRBoptimize) X(GRBoptimizeasync) X(GRBcopymodel) X(GRBfixedmodel) X(GRBfeasrelax)            \
  X(GRBgetcbwhatinfo) X(GRBrelaxmodel) X(GRBconverttofixed) X(GRBpresolvemodel) X(GRBiismodel)                   \
  X(GRBfeasibility) X(GRBlinearizemodel) X(GRBloadenvsyscb) X(GRBreadmodel) X(GRBread) X(GRBwrite)               \
  X(GRBismodelfile) X(GRBfiletype) X(GRBisrecordfile) X(GRBnewmodel) X(GRBloadmodel) X(GRBXloadmodel)            \
  X(GRBaddvar) X(GRBaddvars) X(GRBXaddvars) X(GRBaddconstr) X(GRBaddconstrs) X(GRBXaddconstrs)                   \
  X(GRBaddrangeconstr) X(GRBaddrangeconstrs) X(GRBXaddrangeconstrs) X(GRBaddsos) X(GRBaddgenconstrMax)           \
  X(GRBaddgenconstrMin) X(GRBaddgenconstrAbs) X(GRBaddgenconstrAnd) X(GRBaddgenconstrOr)                         \
  X(GRBaddgenconstrIndicator) X(GRBaddqconstr) X(GRBaddcone) X(GRBaddqpterms) X(GRBdelvars) X(GRBdelconstrs)     \
  X(GRBdelsos) X(GRBdelgenconstrs) X(GRBdelqconstrs) X(GRBdelq) X(GRBchgcoeffs) X(GRBXchgcoeffs)                 \
  X(GRBsetpwlobj) X(GRBupdatemodel) X(GRBresetmodel) X(GRBfreemodel) X(GRBcomputeIIS) X(GRBFSolve)               \
  X(GRBBinvColj) X(GRBBinvj) X(GRBBSolve) X(GRBBinvi) X(GRBBinvRowi) X(GRBgetBasisHead) X(GRBstrongbranch)       \
  X(GRBcheckmodel) X(GRBsetsignal) X(GRBterminate) X(GRBreplay) X(GRBsetobjective) X(GRBsetobjectiven)           \
  X(GRBmsg) X(GRBgetlogfile) X(GRBsetlogfile) X(GRBgetintparam) X(GRBgetdblparam) X(GRBgetstrparam)              \
  X(GRBgetintparaminfo) X(GRBgetdblparaminfo) X(GRBgetstrparaminfo) X(GRBsetparam) X(GRBsetintparam)             \
  X(GRBsetdblparam) X(GRBsetstrparam) X(GRBgetparamtype) X(GRBresetparams) X(GRBcopyparams) X(GRBwriteparams)    \
  X(GRBreadparams) X(GRBgetnumparams) X(GRBgetparamname) X(GRBgetnumattributes) X(GRBgetattrname) X(GRBloadenv)  \
  X(GRBloadenvadv) X(GRBloadclientenv) X(GRBloadclientenvadv) X(GRBloadcloudenv) X(GRBloadcloudenvadv)           \
  X(GRBgetenv) X(GRBgetconcurrentenv) X(GRBdiscardconcurrentenvs) X(GRBgetmultiobjenv)                           \
  X(GRBdiscardmultiobjenvs) X(GRBreleaselicense) X(GRBfreeenv) X(GRBgeterrormsg) X(GRBgetmerrormsg)              \
  X(GRBversion) X(GRBplatform) X(GRBtunemodel) X(GRBtunemodels) X(GRBgettuneresult) X(GRBgettunelog)             \
  X(GRBtunemodeladv) X(GRBsync)

// One entry point: a plain pointer to the library's function, or nothing.
template <class F>
class GurobiSlot;

template <class R, class... Args>
class GurobiSlot<R(Args...)> {
 public:
  using Pointer = R (*)(Args...);

  constexpr GurobiSlot() = default;

  void Assign(Pointer p) { fn_ = p; }
  explicit operator bool() const { return fn_ != nullptr; }

  R operator()(Args... args) const {
    if (fn_ == nullptr) throw std::bad_function_call();
    return fn_(args...);
  }

 private:
  Pointer fn_ = nullptr;
};

struct GurobiApi {
#define CORVANE_GUROBI_SLOT(name) GurobiSlot<gurobi_fn::name> name;
  CORVANE_GUROBI_ENTRY_POINTS(CORVANE_GUROBI_SLOT)
#undef CORVANE_GUROBI_SLOT
};

// The number of slots, and the symbol name of each in table order.
std::size_t GurobiEntryPointCount();
const char* GurobiEntryPointName(std::size_t position);

// The one table of the process. Constant-initialised with every slot empty,
// so it is usable (and empty) before any other static initialiser runs.
extern GurobiApi gurobi_api;

// Fills every slot from an open library handle (dlopen's), in table order. A
// name that the library does not export leaves its slot empty. Called only by
// the loader, under its mutex.
void ResolveGurobiEntryPoints(void* library_handle);

}  // namespace liborv::client
