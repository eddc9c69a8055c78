// The number slots of the polynomial classes (see poly_slots.h).
//
// How CPython dispatches a binary operator a + b (binary_op1): it calls the
// nb_add slot of type(a), then, when that gives NotImplemented, the slot of
// type(b) if it is a different function (the right operand's slot first when
// type(b) is a proper subclass of type(a)). The binding library defines
// __add__ and __radd__ as methods, so CPython fills the slot of its classes
// with its generic slot function, which calls a.__add__(b) and then
// b.__radd__(a) itself, and checks which operands have that same generic
// slot to decide which of the two methods it may call.
//
// Our slot replaces the generic one on the polynomial classes and on every
// Python subclass of them (on the constraint list and model classes and
// theirs, the slot of + alone: it answers a temporary list or model, see
// "adding into a temporary"); for anything it does not answer directly it calls
// the methods in the same order as the generic slot would have in the same
// situation, treating both functions as the same one (the generic slot of
// another class now sees ours as different: where it stops short of
// calling our reflected method, ours is called next and calls it). The
// in-place slots and unary minus call the saved generic slots, which look up
// the method on the object's own type and involve no other operand.
//
// Defining an operator method on a class (or assigning one to a subclass)
// makes CPython put its generic slot back; the metaclass hooks at the end
// reinstall ours after every such change and on every new subclass.
#include "python/poly_slots.h"

#include "python/lifetime.h"
#include "python/optional_attr.h"

#include <Python.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>

// The stack walk that lets a + b add into a temporary a, sum()'s running
// total or the left operand of the evaluation loop's + (see "adding into a
// temporary"): the compiler's unwinder and glibc's dladdr and
// dl_iterate_phdr, on Python 3.11 to 3.13 with the interpreter lock.
#if defined(__GLIBC__) && defined(__GNUC__) && __has_include(<unwind.h>) && PY_VERSION_HEX < 0x030E0000 && \
    !defined(Py_GIL_DISABLED)
#define CORVANE_TEMPORARY_ADD 1
#include <dlfcn.h>
#include <link.h>
#include <unwind.h>

#include <algorithm>
#include <cstring>
#endif

namespace corvane {

namespace {

struct Registered {
  PyTypeObject* type;
  PolyFastPaths paths;
  PyObject* init = nullptr;  // the class's own __init__ (saved at install)
  // The class's own operator methods (saved at install, in the order of
  // kOperatorNames), and whether one of them is now another or gone: its
  // operators then call the methods, as the generic slots do, instead of
  // answering directly, which would pass the change by. Put back, they
  // answer directly again.
  PyObject* operators[10] = {};
  bool operators_replaced = false;
};

const char* const kOperatorNames[] = {"__add__",  "__radd__", "__sub__",  "__rsub__", "__mul__",
                                      "__rmul__", "__iadd__", "__isub__", "__imul__", "__neg__"};
static_assert(std::size(kOperatorNames) == std::size(Registered{}.operators));

// A plain array: every operator and deallocation of a polynomial looks its
// class up here, and a function-local vector's guard checks and calls were
// about 90 instructions (3%) of each term of a nested sum of products.
constexpr std::size_t kMaxClasses = 8;
Registered registered[kMaxClasses];
std::size_t registered_count = 0;

// The records in use of such an array.
template <class R, R* kFirst, std::size_t* kCount>
struct Records {
  R* begin() const { return kFirst; }
  R* end() const { return kFirst + *kCount; }
  bool empty() const { return *kCount == 0; }
  R& front() const { return *kFirst; }
};

inline Records<Registered, registered, &registered_count> Classes() { return {}; }

// The record of exactly this class (not a subclass), or null.
const Registered* RegisteredOf(PyTypeObject* type) {
  for (const Registered& r : Classes()) {
    if (r.type == type) return &r;
  }
  return nullptr;
}

// The fast paths of exactly this class (not a subclass), or null.
const PolyFastPaths* PathsOf(PyTypeObject* type) {
  const Registered* r = RegisteredOf(type);
  return r ? &r->paths : nullptr;
}

// The constraint list and model classes, whose + alone has our slot.
struct RegisteredAppender {
  PyTypeObject* type;
  AppendFastPaths paths;
  PyObject* add = nullptr;    // the class's own __add__ (saved at install)
  bool add_replaced = false;  // it is now another or gone: + calls it
  bool installed = false;     // the class passed the install's checks
};

constexpr std::size_t kMaxAppenders = 16;
RegisteredAppender appenders[kMaxAppenders];
std::size_t appender_count = 0;

inline Records<RegisteredAppender, appenders, &appender_count> AppenderClasses() { return {}; }

// The record of exactly this class while its + answers directly, or null.
const RegisteredAppender* AnsweringAppenderOf(PyTypeObject* type) {
  for (const RegisteredAppender& r : AppenderClasses()) {
    if (r.type == type) return r.installed && !r.add_replaced ? &r : nullptr;
  }
  return nullptr;
}

// The fast paths of the operators of exactly this class, or null (also once
// one of its operator methods was replaced).
const PolyFastPaths* OperatorPathsOf(PyTypeObject* type) {
  const Registered* r = RegisteredOf(type);
  return r != nullptr && !r->operators_replaced ? &r->paths : nullptr;
}

// A Python int that the bindings read as a 32-bit int without conversion.
bool SmallInt(PyObject* obj, int& out) {
  if (!PyLong_CheckExact(obj)) return false;
  int overflow = 0;
  const long v = PyLong_AsLongAndOverflow(obj, &overflow);
  if (overflow != 0 || v < INT_MIN || v > INT_MAX) {
    PyErr_Clear();  // an error is impossible for an exact int; be safe
    return false;
  }
  out = static_cast<int>(v);
  return true;
}

// ---- adding into a temporary ----------------------------------------------------------
//
// a + b copies a and adds b to the copy. When a is a temporary that the
// caller drops right after (sum()'s running total, the a + b of a chain
// a + b + c), the copy was wasted: adding into a's own storage gives the
// same sum, provided nothing else can ever see a.
//  - One reference, and it is the operand's: the reference count is 1.
//  - The object owns its value (it is not a reference into an array's or a
//    model's storage), keeps nothing alive and has no weak reference; an
//    object of exactly one of the classes is not tracked by the collector.
//    (The binding library's registry may map the value's address back to
//    the object, but only code holding that address could ask, and such
//    code holds a reference to the object too.)
//  - That one reference is the caller's own and it drops it after the
//    operation. A count of 1 does not show this: the reference may be
//    borrowed from a tuple that stays visible (f(*t) hands a C function the
//    items of t, functools.partial its stored arguments), or its owner may
//    go on using it (C code, Cython, itertools.count, which returns its
//    counter after adding the step to it). Nor does a caller inside the
//    evaluation loop show it: a C function that ends in
//    `return PyNumber_Add(kept, x)` is compiled to a jump, and when the
//    loop called it directly (an iterator's next, a builtin call it has
//    specialised) PyNumber_Add seems called by the loop. So only two calls
//    of PyNumber_Add are taken, each by the address it returns to, learned
//    once at import by adding polynomials through it:
//     - the built-in sum()'s, in its loop: its running total is a local
//       reference that it replaces by the sum;
//     - the binary operator's in the evaluation loop, which calls the
//       number function of its operator from a table, on the two operands
//       it holds on its value stack and drops right after. A C function
//       that the loop calls and that jumps to PyNumber_Add returns to the
//       loop's call of that function, not to this one.
//    The C stack is walked to that address: this module's frames,
//    PyNumber_Add and the dispatch it calls, then the caller's call. Every
//    other caller, a stack the unwinder cannot follow, a sum() that is not
//    Python's own, copies; so does `x = x + y`, whose x the variable holds
//    too.
// A constraint list or model that is such a temporary is proved unseen the
// same way, and the item is appended to it in place.
// Python 3.14 and later (whose references on the evaluation stack may be
// borrowed, and whose loops have not been checked here), the free-threaded
// build (which counts references differently) and a platform without the
// stack walk always copy.

#if defined(CORVANE_TEMPORARY_ADD)

// The executable segments of one loaded object.
struct CodeRanges {
  static constexpr int kMax = 8;
  std::uintptr_t begin[kMax] = {};
  std::uintptr_t end[kMax] = {};
  int count = 0;

  bool Contains(std::uintptr_t a) const {
    for (int i = 0; i < count; ++i) {
      if (a >= begin[i] && a < end[i]) return true;
    }
    return false;
  }
};

// Set up once, then only read, with the interpreter lock held.
struct CallerWalk {
  CodeRanges ours;
  CodeRanges python;
  std::uintptr_t number_add = 0;  // where PyNumber_Add begins
  // The return addresses of sum()'s and the binary operator's calls of
  // PyNumber_Add, learned at import; without one the walk is not made.
  static constexpr int kMaxSites = 8;
  std::uintptr_t sites[kMaxSites] = {};
  int site_count = 0;
  // While learning, the slot records the sites in this function it is
  // called from instead of answering.
  std::uintptr_t learning = 0;

  bool IsSite(std::uintptr_t ip) const {
    for (int i = 0; i < site_count; ++i) {
      if (sites[i] == ip) return true;
    }
    return false;
  }
};
CallerWalk walk;

// The executable segments of the object loaded at `base`.
bool FindCode(const void* base, CodeRanges& out) {
  struct Search {
    std::uintptr_t base;
    CodeRanges* out;
    bool found;
  } search{reinterpret_cast<std::uintptr_t>(base), &out, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* arg) {
        auto& s = *static_cast<Search*>(arg);
        std::uintptr_t lowest = UINTPTR_MAX;  // the object's base: its first loaded segment
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          if (ph.p_type == PT_LOAD) lowest = std::min<std::uintptr_t>(lowest, info->dlpi_addr + ph.p_vaddr);
        }
        if (lowest != s.base) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X) || s.out->count == CodeRanges::kMax) continue;
          s.out->begin[s.out->count] = info->dlpi_addr + ph.p_vaddr;
          s.out->end[s.out->count] = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
          ++s.out->count;
        }
        s.found = s.out->count > 0;
        return 1;
      },
      &search);
  return search.found;
}

// Python's own built-in sum(), or null: a new reference. Read from the
// builtins module already loaded, without running any import hook.
PyObject* BuiltinSum() {
  PyObject* name = PyUnicode_FromString("builtins");
  if (name == nullptr) return nullptr;
  PyObject* builtins = PyImport_GetModule(name);
  Py_DECREF(name);
  if (builtins == nullptr) return nullptr;
  PyObject* sum = PyObject_GetAttrString(builtins, "sum");
  if (sum != nullptr && !(PyCFunction_Check(sum) && PyCFunction_GET_SELF(sum) == builtins &&
                          std::strcmp(reinterpret_cast<PyCFunctionObject*>(sum)->m_ml->ml_name, "sum") == 0 &&
                          walk.python.Contains(reinterpret_cast<std::uintptr_t>(PyCFunction_GET_FUNCTION(sum))))) {
    Py_CLEAR(sum);
  }
  Py_DECREF(builtins);
  return sum;
}

// Where the evaluation loop begins.
std::uintptr_t EvalLoopStart() { return reinterpret_cast<std::uintptr_t>(&_PyEval_EvalFrameDefault); }

bool SetUpWalk() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&PyNumber_Add), &info) == 0 || info.dli_fbase == nullptr) return false;
  const void* python_base = info.dli_fbase;
  if (dladdr(reinterpret_cast<void*>(&SetUpWalk), &info) == 0 || info.dli_fbase == nullptr) return false;
  // Linked into the interpreter itself, this module's frames could not be
  // told from the library's.
  if (info.dli_fbase == python_base) return false;
  if (!FindCode(info.dli_fbase, walk.ours) || !FindCode(python_base, walk.python)) return false;
  walk.number_add = reinterpret_cast<std::uintptr_t>(&PyNumber_Add);
  return walk.python.Contains(walk.number_add) && walk.python.Contains(EvalLoopStart());
}

// The walk, one frame at a time (each costs the unwinder a search of its
// tables), stopping at the first frame that decides.
struct WalkState {
  static constexpr int kMaxFrames = 16;
  enum Stage { kOurs, kNumberAdd, kCaller } stage = kOurs;
  int frames = 0;
  bool answer = false;
  bool decided_at_caller = false;  // the walk reached PyNumber_Add's caller
  // Each frame's instruction address and the canonical frame address the
  // unwinder gives with it, from the asking function's frame (the caller of
  // _Unwind_Backtrace) on.
  std::uintptr_t ip[kMaxFrames];
  std::uintptr_t cfa[kMaxFrames];
};

_Unwind_Reason_Code WalkFrame(_Unwind_Context* context, void* arg) {
  auto& w = *static_cast<WalkState*>(arg);
  if (++w.frames > WalkState::kMaxFrames) return _URC_NORMAL_STOP;
  const auto ip = static_cast<std::uintptr_t>(_Unwind_GetIP(context));
  const auto function = static_cast<std::uintptr_t>(_Unwind_GetRegionStart(context));
  w.ip[w.frames - 1] = ip;
  w.cfa[w.frames - 1] = static_cast<std::uintptr_t>(_Unwind_GetCFA(context));
  switch (w.stage) {
    case WalkState::kOurs:
      if (walk.ours.Contains(ip)) return _URC_NO_REASON;  // the slot's own frames
      if (w.frames == 1) return _URC_NORMAL_STOP;
      // The slot's caller: PyNumber_Add, or the dispatch function it calls.
      if (function == walk.number_add) {
        w.stage = WalkState::kCaller;
        return _URC_NO_REASON;
      }
      if (!walk.python.Contains(ip)) return _URC_NORMAL_STOP;
      w.stage = WalkState::kNumberAdd;
      return _URC_NO_REASON;
    case WalkState::kNumberAdd:
      if (function != walk.number_add) return _URC_NORMAL_STOP;
      w.stage = WalkState::kCaller;
      return _URC_NO_REASON;
    case WalkState::kCaller:
      w.decided_at_caller = true;
      if (walk.learning != 0) {
        if (function == walk.learning && !walk.IsSite(ip) && walk.site_count < CallerWalk::kMaxSites) {
          walk.sites[walk.site_count++] = ip;
        }
      } else {
        w.answer = walk.IsSite(ip);
      }
      return _URC_NORMAL_STOP;
    default:
      return _URC_NORMAL_STOP;
  }
}

#if defined(__x86_64__)
// The walk's answer read without the unwinder. Every walk that reaches
// PyNumber_Add's caller leaves the chain of frames it went through: the
// return address of each frame below that caller and the distance from each
// frame's canonical frame address (CFA) to the next. A frame's size at a
// given return address is fixed (none of these functions allocates on the
// stack as it goes), and on x86-64 a frame's return address is the word
// just below its caller's stack pointer at the call, its own CFA. So when
// the asking function returns to a chain's first address, each next
// address is read from the stack at the CFA the chain gives; while they are
// the chain's, the frames are the very ones the walk went through, and the
// last one read is the address PyNumber_Add returns to: a learned site, or
// not, as the walk would have found. A frame that differs anywhere takes the
// walk. The unwinder's search of its tables for each frame cost about 2 us
// of the 2.6 us that sum() took per constraint.
struct FrameChain {
  static constexpr int kMaxFrames = 8;
  int count = 0;                             // frames up to PyNumber_Add's
  std::uintptr_t returns[kMaxFrames] = {};   // where each frame returns to
  std::uintptr_t distance[kMaxFrames] = {};  // its caller's CFA less its own
};
constexpr int kMaxChains = 4;
FrameChain chains[kMaxChains];
int chain_count = 0;

std::uintptr_t ReturnAddressAt(std::uintptr_t cfa) { return *reinterpret_cast<const std::uintptr_t*>(cfa - 8); }

// 1 or 0: the walk's answer from a known chain; -1: no chain matches.
int AnswerFromChain(std::uintptr_t cfa, std::uintptr_t returns_to) {
  for (int c = 0; c < chain_count; ++c) {
    const FrameChain& chain = chains[c];
    std::uintptr_t frame = cfa;
    std::uintptr_t next = returns_to;
    int i = 0;
    while (i < chain.count && next == chain.returns[i]) {
      frame += chain.distance[i];
      next = ReturnAddressAt(frame);
      ++i;
    }
    if (i == chain.count) return walk.IsSite(next) ? 1 : 0;
  }
  return -1;
}

// Keeps the chain of a walk that reached PyNumber_Add's caller, when the
// stack holds each return address where the chain will read it and the
// asking frame is the one the walk began with.
void RememberChain(const WalkState& w, std::uintptr_t cfa) {
  // Frames 0 .. count are the asking one up to PyNumber_Add's; the last
  // frame the walk saw is its caller's. The unwinder's CFA of a frame is
  // its callee's (the frame's stack pointer at the call): frame i's own is
  // the one given with frame i + 1.
  const int count = w.frames - 2;
  if (!w.decided_at_caller || chain_count == kMaxChains || count < 1 || count > FrameChain::kMaxFrames ||
      w.cfa[1] != cfa) {
    return;
  }
  FrameChain chain;
  chain.count = count;
  for (int i = 0; i <= count; ++i) {
    if (ReturnAddressAt(w.cfa[i + 1]) != w.ip[i + 1]) return;
    if (i < count) {
      if (w.cfa[i + 2] <= w.cfa[i + 1]) return;
      chain.returns[i] = w.ip[i + 1];
      chain.distance[i] = w.cfa[i + 2] - w.cfa[i + 1];
    }
  }
  for (int c = 0; c < chain_count; ++c) {
    if (chains[c].count == count && std::equal(chain.returns, chain.returns + count, chains[c].returns) &&
        std::equal(chain.distance, chain.distance + count, chains[c].distance)) {
      return;
    }
  }
  chains[chain_count++] = chain;
}
#endif

// Whether the slot was called for a + b by one of the learned calls of
// PyNumber_Add: sum()'s or the evaluation loop's.
__attribute__((always_inline)) inline bool CalledFromLearnedSite() {
  if (walk.site_count == 0 && walk.learning == 0) return false;
#if defined(__x86_64__)
  // This function's frame is its caller's (it is inlined): the frame the
  // walk begins with.
  const auto cfa = reinterpret_cast<std::uintptr_t>(__builtin_dwarf_cfa());
  const auto returns_to = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  if (walk.learning == 0) {
    const int known = AnswerFromChain(cfa, returns_to);
    if (known >= 0) return known == 1;
  }
#endif
  WalkState w;
  _Unwind_Backtrace(&WalkFrame, &w);
#if defined(__x86_64__)
  RememberChain(w, cfa);
#endif
  return w.answer;
}

// A polynomial of `cls` with the fewest terms for which sum() walks the
// stack, or null with a Python error.
PyObject* PolyToLearnWith(PyTypeObject* cls) {
  PyObject* terms = PyDict_New();
  for (std::size_t i = 0; terms != nullptr && i < kTemporaryAddMinTerms; ++i) {
    PyObject* key = Py_BuildValue("(n)", static_cast<Py_ssize_t>(i));
    PyObject* one = PyLong_FromLong(1);
    if (key == nullptr || one == nullptr || PyDict_SetItem(terms, key, one) < 0) Py_CLEAR(terms);
    Py_XDECREF(key);
    Py_XDECREF(one);
  }
  if (terms == nullptr) return nullptr;
  PyObject* p = PyObject_CallOneArg(reinterpret_cast<PyObject*>(cls), terms);
  Py_DECREF(terms);
  return p;
}

// Learns where sum() calls PyNumber_Add: sums three of p through it (p is
// large enough that the running total is tested as any other), while the
// walk records its caller instead of answering.
bool LearnSumSites(PyObject* sum, PyObject* p) {
  PyObject* items = PyList_New(0);
  bool ok = items != nullptr;
  for (int i = 0; ok && i < 3; ++i) ok = PyList_Append(items, p) == 0;
  if (ok) {
    walk.learning = reinterpret_cast<std::uintptr_t>(PyCFunction_GET_FUNCTION(sum));
    PyObject* total = PyObject_CallOneArg(sum, items);
    walk.learning = 0;
    ok = total != nullptr;
    Py_XDECREF(total);
  }
  Py_XDECREF(items);
  return ok;
}

// Learns where the evaluation loop's binary operator calls PyNumber_Add:
// runs (p + p) + p as Python code, often enough for the interpreter to
// have tried to specialise the operator, while the walk records the outer
// +'s caller (the inner one's left operand is p, which the code's
// namespace holds: it is not walked). The expression looks up nothing but
// p, so no code of the user's runs meanwhile.
bool LearnOperatorSites(PyObject* p) {
  PyObject* code = Py_CompileString("(p + p) + p", "<corvane>", Py_eval_input);
  PyObject* names = code != nullptr ? PyDict_New() : nullptr;
  bool ok = names != nullptr && PyDict_SetItemString(names, "__builtins__", PyEval_GetBuiltins()) == 0 &&
            PyDict_SetItemString(names, "p", p) == 0;
  walk.learning = EvalLoopStart();
  for (int i = 0; ok && i < 40; ++i) {
    PyObject* result = PyEval_EvalCode(code, names, names);
    ok = result != nullptr;
    Py_XDECREF(result);
  }
  walk.learning = 0;
  Py_XDECREF(names);
  Py_XDECREF(code);
  return ok;
}

// Learns both kinds of sites with polynomials of the first class. A
// failure leaves none: the walk is then never made.
void LearnSites(PyTypeObject* cls) {
  if (!SetUpWalk()) return;
  PyObject* sum = BuiltinSum();
  if (sum == nullptr) {
    PyErr_Clear();
    return;
  }
  PyObject* p = PolyToLearnWith(cls);
  const bool ok = p != nullptr && LearnSumSites(sum, p) && LearnOperatorSites(p);
  Py_XDECREF(p);
  Py_DECREF(sum);
  if (!ok) {
    PyErr_Clear();
    walk.site_count = 0;
  }
}

#endif  // CORVANE_TEMPORARY_ADD

// ---- the generic slot's method calls ----------------------------------------------

// Calls type(a).<name>(a, b) as CPython's slots do: a missing method is
// NotImplemented.
PyObject* CallMethodMaybe(PyObject* name, PyObject* a, PyObject* b) {
  PyObject* func = _PyType_Lookup(Py_TYPE(a), name);  // borrowed
  if (func == nullptr) Py_RETURN_NOTIMPLEMENTED;
  if (PyType_HasFeature(Py_TYPE(func), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
    Py_INCREF(func);
    PyObject* args[2] = {a, b};
    PyObject* r = PyObject_Vectorcall(func, args, 2, nullptr);
    Py_DECREF(func);
    return r;
  }
  descrgetfunc get = Py_TYPE(func)->tp_descr_get;
  PyObject* bound;
  if (get == nullptr) {
    Py_INCREF(func);
    bound = func;
  } else {
    bound = get(func, a, reinterpret_cast<PyObject*>(Py_TYPE(a)));
    if (bound == nullptr) return nullptr;
  }
  PyObject* r = PyObject_Vectorcall(bound, &b, 1, nullptr);
  Py_DECREF(bound);
  return r;
}

// Whether type(right) defines the reflected method differently from
// type(left) (then it is tried first when type(right) is a subclass).
int MethodIsOverloaded(PyObject* left, PyObject* right, PyObject* name) {
  PyObject* b = nullptr;
  if (LookupOptionalAttr(reinterpret_cast<PyObject*>(Py_TYPE(right)), name, &b) < 0) return -1;
  if (b == nullptr) return 0;
  PyObject* a = nullptr;
  if (LookupOptionalAttr(reinterpret_cast<PyObject*>(Py_TYPE(left)), name, &a) < 0) {
    Py_DECREF(b);
    return -1;
  }
  if (a == nullptr) {
    Py_DECREF(b);
    return 1;
  }
  const int ne = PyObject_RichCompareBool(a, b, Py_NE);
  Py_DECREF(a);
  Py_DECREF(b);
  return ne;
}

// ---- binary operators --------------------------------------------------------------

struct BinarySlot {
  binaryfunc PyNumberMethods::*member;
  PolySlotOp op;          // self <op> other
  PolySlotOp reflected;   // a number <op> self, on self's value
  const char* name;       // "__add__"
  const char* rname;      // "__radd__"
  binaryfunc generic = nullptr;  // CPython's slot the class had (saved at install)
  binaryfunc ours = nullptr;
  PyObject* name_obj = nullptr;
  PyObject* rname_obj = nullptr;
};

binaryfunc SlotOf(PyTypeObject* type, const BinarySlot& s) {
  return type->tp_as_number != nullptr ? type->tp_as_number->*s.member : nullptr;
}

// What the generic slot would have done for (self, other), given which
// slot functions the operand types have now.
PyObject* Ordinary(const BinarySlot& s, PyObject* self, PyObject* other) {
  const binaryfunc sv = SlotOf(Py_TYPE(self), s);
  const binaryfunc sw = SlotOf(Py_TYPE(other), s);
  if (sv != s.ours) {
    // We are the right operand's slot, called after the left one's gave
    // NotImplemented: that slot (generic, a class's own, or none) did not
    // call other's reflected method, which the generic slot would call now.
    return CallMethodMaybe(s.rname_obj, other, self);
  }
  if (sw != s.ours) {
    // Other's slot (if any) runs after ours: when it is the generic one it
    // calls other's reflected method itself (it sees ours as different, so
    // it skips self's method), so only self's method is ours to call.
    return CallMethodMaybe(s.name_obj, self, other);
  }
  // Both slots are ours: CPython calls it once, and it is the generic slot.
  bool do_other = Py_TYPE(self) != Py_TYPE(other);
  if (do_other && PyType_IsSubtype(Py_TYPE(other), Py_TYPE(self))) {
    const int ok = MethodIsOverloaded(self, other, s.rname_obj);
    if (ok < 0) return nullptr;
    if (ok) {
      PyObject* r = CallMethodMaybe(s.rname_obj, other, self);
      if (r != Py_NotImplemented) return r;
      Py_DECREF(r);
      do_other = false;
    }
  }
  PyObject* r = CallMethodMaybe(s.name_obj, self, other);
  if (r != Py_NotImplemented || Py_TYPE(other) == Py_TYPE(self)) return r;
  Py_DECREF(r);
  if (do_other) return CallMethodMaybe(s.rname_obj, other, self);
  Py_RETURN_NOTIMPLEMENTED;
}

// A fast path's answer, or the ordinary path when it declined.
template <class F>
PyObject* Answer(PyObject* r, F&& ordinary) {
  if (r != nullptr || PyErr_Occurred()) return r;
  return ordinary();
}

// `poly` (of exactly one of the classes, its value p) <op> `number` when the
// number is a float or a small int; else the ordinary path.
template <class F>
PyObject* WithNumber(const PolyFastPaths& f, PolySlotOp op, PyObject* poly, void* p, PyObject* number,
                     F&& ordinary) {
  int n = 0;
  if (PyFloat_CheckExact(number)) return Answer(f.with_float(op, poly, p, PyFloat_AS_DOUBLE(number)), ordinary);
  if (SmallInt(number, n)) return Answer(f.with_int(op, poly, p, n), ordinary);
  return ordinary();
}

// Whether `self`, the left operand of a + b for an object of exactly one of
// the classes, is a temporary that its caller drops (sum()'s running total,
// the left operand of the evaluation loop's +), which nothing else can ever
// reach (see "adding into a temporary" above). `self` holds its value (the
// slot found it); it must also keep nothing alive. Inlined into the slot: each
// frame of this module is one more for the walk to unwind.
__attribute__((always_inline)) inline bool IsUnseenTemporary(PyObject* self) {
#if defined(CORVANE_TEMPORARY_ADD)
  if (!OnlyReference(self) || reinterpret_cast<py::detail::instance*>(self)->has_patients) return false;
  return CalledFromLearnedSite();
#else
  (void)self;
  return false;
#endif
}

// self <op> other for self of exactly one of the classes, when other is of
// the same class (holding its value, or referring to an array's element), a
// float or a small int; else the ordinary path (which raises for an object
// without a value).
template <class F>
PyObject* SelfFirst(const PolyFastPaths& f, PolySlotOp op, PyObject* self, PyObject* other, F&& ordinary) {
  void* p = HeldPolyValue(self);
  if (p == nullptr) return ordinary();
  if (Py_TYPE(other) == Py_TYPE(self)) {
    // The elements of an array summed with sum() are such references: taken
    // the ordinary way, every step copied the growing total.
    const void* q = HeldPolyValue(other);
    if (q == nullptr) q = ReferencedPolyValue(other);
    if (q == nullptr) return ordinary();
    // A sum of n polynomials with the built-in sum() or a chain of +
    // added into the growing total: time in n, where copying it at every
    // step took time in n squared.
    if (op == PolySlotOp::kAdd && f.term_count(p) >= kTemporaryAddMinTerms && IsUnseenTemporary(self)) {
      op = PolySlotOp::kAddIntoTemporary;
    }
    return Answer(f.same(op, self, p, q), ordinary);
  }
  return WithNumber(f, op, self, p, other, ordinary);
}

// self + other for a list or model of exactly one of those classes that is
// such a temporary: other appended to it in place, or null (the ordinary
// path then copies it). Inlined into the slot, as
// IsUnseenTemporary is.
__attribute__((always_inline)) inline PyObject* AppendIntoTemporary(PyObject* self, PyObject* other) {
  const RegisteredAppender* l = AnsweringAppenderOf(Py_TYPE(self));
  if (l == nullptr) return nullptr;
  void* v = HeldPolyValue(self);
  if (v == nullptr || l->paths.size(v) < kTemporaryAppendMinItems || !IsUnseenTemporary(self)) return nullptr;
  if (l->paths.append(v, other) == 0) return nullptr;
  Py_INCREF(self);
  return self;
}

template <BinarySlot& s>
PyObject* FastBinary(PyObject* self, PyObject* other) {
  if (RefusedOutsideMainInterpreter()) return nullptr;
  auto ordinary = [&] { return Ordinary(s, self, other); };
  if (const PolyFastPaths* f = OperatorPathsOf(Py_TYPE(self))) {
    return SelfFirst(*f, s.op, self, other, ordinary);
  } else if (PyObject* r = s.op == PolySlotOp::kAdd ? AppendIntoTemporary(self, other) : nullptr) {
    return r;
  } else if (const PolyFastPaths* f = OperatorPathsOf(Py_TYPE(other))) {
    // A number on the left: its own slot gave NotImplemented, and other's
    // reflected method takes it.
    if (void* p = HeldPolyValue(other)) return WithNumber(*f, s.reflected, other, p, self, ordinary);
  }
  return ordinary();
}

BinarySlot add_slot{&PyNumberMethods::nb_add, PolySlotOp::kAdd, PolySlotOp::kAdd, "__add__", "__radd__"};
BinarySlot sub_slot{&PyNumberMethods::nb_subtract, PolySlotOp::kSub, PolySlotOp::kReverseSub, "__sub__",
                    "__rsub__"};
BinarySlot mul_slot{&PyNumberMethods::nb_multiply, PolySlotOp::kMul, PolySlotOp::kMul, "__mul__", "__rmul__"};

// ---- in-place operators and unary minus ----------------------------------------------

struct InPlaceSlot {
  binaryfunc PyNumberMethods::*member;
  PolySlotOp op;
  binaryfunc generic = nullptr;
  binaryfunc ours = nullptr;
};

template <InPlaceSlot& s>
PyObject* FastInPlace(PyObject* self, PyObject* other) {
  if (RefusedOutsideMainInterpreter()) return nullptr;
  auto ordinary = [&] { return s.generic(self, other); };
  if (const PolyFastPaths* f = OperatorPathsOf(Py_TYPE(self))) return SelfFirst(*f, s.op, self, other, ordinary);
  return ordinary();
}

InPlaceSlot iadd_slot{&PyNumberMethods::nb_inplace_add, PolySlotOp::kInPlaceAdd};
InPlaceSlot isub_slot{&PyNumberMethods::nb_inplace_subtract, PolySlotOp::kInPlaceSub};
InPlaceSlot imul_slot{&PyNumberMethods::nb_inplace_multiply, PolySlotOp::kInPlaceMul};

unaryfunc generic_negative = nullptr;

PyObject* FastNegative(PyObject* self) {
  if (RefusedOutsideMainInterpreter()) return nullptr;
  if (const PolyFastPaths* f = OperatorPathsOf(Py_TYPE(self))) {
    if (void* p = HeldPolyValue(self)) {
      PyObject* r = f->negative(p);
      if (r != nullptr || PyErr_Occurred()) return r;
    }
  }
  return generic_negative(self);
}

// ---- construction ----------------------------------------------------------------------

initproc generic_init = nullptr;
PyObject* init_name = nullptr;

// A new object (made by the binding library's tp_new) whose __init__ has not run.
bool Fresh(PyObject* self) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  return inst->simple_layout && !inst->simple_holder_constructed && inst->simple_value_holder[0] == nullptr;
}

// The record of `type` when C(args, kwargs) is a call the fast paths
// answer: C exactly one of the classes, its __init__ still its own, and
// positional arguments that are not a single object of the class (the copy
// overload, tried before the term values and dicts); else null.
const Registered* AnsweredCall(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  const Registered* r = RegisteredOf(type);
  if (r == nullptr || !PyTuple_Check(args)) return nullptr;
  const Py_ssize_t n = PyTuple_GET_SIZE(args);
  if (n == 0 || (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0) ||
      (n == 1 && PyObject_TypeCheck(PyTuple_GET_ITEM(args, 0), type)) || _PyType_Lookup(type, init_name) != r->init) {
    return nullptr;
  }
  return r;
}

// Such a call's initialiser: the term-values overload directly (a
// construction that raises raises here). Everything else goes the ordinary
// way (the class's __init__ looked up and called).
int FastInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  if (RefusedOutsideMainInterpreter()) return -1;
  const Registered* r = AnsweredCall(Py_TYPE(self), args, kwargs);
  if (r != nullptr && r->paths.construct != nullptr && Fresh(self)) return r->paths.construct(self, args);
  return generic_init(self, args, kwargs);
}

// The class call C(args) itself, for the same calls as FastInit: the binding
// library's way (its metaclass's call, the generic tp_new, the initialiser,
// then a check that every base's holder was made, two of those steps
// looking the class's bindings up in a hash map) was a tenth of the
// instructions of making a variable such as BinaryPoly(((i,), 1.0)). A
// construction that raises raises here.
newfunc generic_new = nullptr;

PyObject* FastClassCall(PyObject* cls, PyObject* args, PyObject* kwargs, ternaryfunc ordinary) {
  if (RefusedOutsideMainInterpreter()) return nullptr;
  auto* type = reinterpret_cast<PyTypeObject*>(cls);
  const Registered* r = AnsweredCall(type, args, kwargs);
  if (r == nullptr || r->paths.make == nullptr || type->tp_new != generic_new || type->tp_init != &FastInit) {
    return ordinary(cls, args, kwargs);
  }
  return r->paths.make(args);
}

// ---- deallocation ----------------------------------------------------------------------

destructor generic_dealloc = nullptr;

void FastDealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  if (inst->simple_layout && inst->simple_holder_constructed && !inst->simple_instance_registered &&
      !inst->has_patients && inst->weakrefs == nullptr) {
    if (const PolyFastPaths* f = PathsOf(type)) {  // exactly one of the classes
      f->release(self, inst->simple_value_holder[0]);
      return;
    }
  }
  generic_dealloc(self);
}

// ---- installing ------------------------------------------------------------------------

BinarySlot* const kBinarySlots[] = {&add_slot, &sub_slot, &mul_slot};
InPlaceSlot* const kInPlaceSlots[] = {&iadd_slot, &isub_slot, &imul_slot};

bool installed = false;

bool IsPolyOrSubclass(PyTypeObject* type) {
  for (const Registered& r : Classes()) {
    if (PyType_IsSubtype(type, r.type)) return true;
  }
  return false;
}

bool IsAppenderOrSubclass(PyTypeObject* type) {
  for (const RegisteredAppender& r : AppenderClasses()) {
    if (r.installed && PyType_IsSubtype(type, r.type)) return true;
  }
  return false;
}

bool IsOursOrSubclass(PyTypeObject* type) { return IsPolyOrSubclass(type) || IsAppenderOrSubclass(type); }

// Puts our slots where a type has CPython's generic ones (a class that
// defines its own slot functions keeps them): all of them on the
// polynomial classes and their subclasses, + alone on the list and model
// classes and theirs.
void PatchType(PyTypeObject* type) {
  PyNumberMethods* nb = type->tp_as_number;
  if (nb == nullptr) return;
  bool changed = false;
  if (!IsPolyOrSubclass(type)) {
    if (nb->nb_add == add_slot.generic) {
      nb->nb_add = add_slot.ours;
      PyType_Modified(type);
    }
    return;
  }
  for (BinarySlot* s : kBinarySlots) {
    if (nb->*(s->member) == s->generic) {
      nb->*(s->member) = s->ours;
      changed = true;
    }
  }
  for (InPlaceSlot* s : kInPlaceSlots) {
    if (nb->*(s->member) == s->generic) {
      nb->*(s->member) = s->ours;
      changed = true;
    }
  }
  if (nb->nb_negative == generic_negative) {
    nb->nb_negative = &FastNegative;
    changed = true;
  }
  // Only the classes themselves: a subclass's objects go the ordinary way.
  if (type->tp_init == generic_init && PathsOf(type) != nullptr) {
    type->tp_init = &FastInit;
    changed = true;
  }
  if (changed) PyType_Modified(type);
}

// The type and all its subclasses, which CPython updates with it.
void PatchTree(PyTypeObject* type) {
  PatchType(type);
  PyObject* subs = PyObject_CallMethod(reinterpret_cast<PyObject*>(type), "__subclasses__", nullptr);
  if (subs == nullptr) {
    PyErr_Clear();
    return;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(subs); ++i) {
    PatchTree(reinterpret_cast<PyTypeObject*>(PyList_GET_ITEM(subs, i)));
  }
  Py_DECREF(subs);
}

// Hooks on the binding library's metaclass (shared by every bound class;
// they act on the polynomial classes and their subclasses only).
initproc meta_init = nullptr;
setattrofunc meta_setattro = nullptr;

int MetaInit(PyObject* cls, PyObject* args, PyObject* kwargs) {
  if (RefusedOutsideMainInterpreter()) return -1;
  const int r = meta_init(cls, args, kwargs);
  if (r == 0 && PyType_Check(cls) && IsOursOrSubclass(reinterpret_cast<PyTypeObject*>(cls))) {
    PatchTree(reinterpret_cast<PyTypeObject*>(cls));
  }
  return r;
}

// After an operator method of one of the classes themselves was assigned or
// deleted (a subclass's objects call the methods anyway): whether the class
// still holds the methods it was installed with.
void NoteReplacedOperator(PyTypeObject* type, PyObject* name) {
  if (!PyUnicode_Check(name)) return;
  for (RegisteredAppender& r : AppenderClasses()) {
    if (r.type == type) r.add_replaced = PyDict_GetItemString(type->tp_dict, "__add__") != r.add;
  }
  bool is_operator = false;
  for (const char* n : kOperatorNames) is_operator |= PyUnicode_CompareWithASCIIString(name, n) == 0;
  if (!is_operator) return;
  for (Registered& r : Classes()) {
    if (r.type != type) continue;
    bool replaced = false;
    for (std::size_t i = 0; i < std::size(kOperatorNames); ++i) {
      replaced |= PyDict_GetItemString(type->tp_dict, kOperatorNames[i]) != r.operators[i];
    }
    r.operators_replaced = replaced;
  }
}

int MetaSetattro(PyObject* cls, PyObject* name, PyObject* value) {
  const int r = meta_setattro(cls, name, value);
  if (r == 0 && PyType_Check(cls)) NoteReplacedOperator(reinterpret_cast<PyTypeObject*>(cls), name);
  if (r == 0 && PyType_Check(cls) && IsOursOrSubclass(reinterpret_cast<PyTypeObject*>(cls))) {
    PyObject* type = nullptr;
    PyObject* v = nullptr;
    PyObject* tb = nullptr;
    PyErr_Fetch(&type, &v, &tb);
    PatchTree(reinterpret_cast<PyTypeObject*>(cls));
    PyErr_Restore(type, v, tb);
  }
  return r;
}

}  // namespace

void RegisterPolyFastPaths(py::handle cls, const PolyFastPaths& paths) {
  if (registered_count == kMaxClasses) throw std::logic_error("too many polynomial classes");
  registered[registered_count++] = {reinterpret_cast<PyTypeObject*>(cls.ptr()), paths};
}

void RegisterAppendFastPaths(py::handle cls, const AppendFastPaths& paths) {
  if (appender_count == kMaxAppenders) throw std::logic_error("too many appending classes");
  appenders[appender_count++] = {reinterpret_cast<PyTypeObject*>(cls.ptr()), paths};
}

void InstallPolySlots() {
  if (installed || Classes().empty()) return;
  // The generic slots are what defining the operator methods left on the
  // classes, the same functions on all of them; anything else (a binding
  // library that fills the slots itself) leaves the classes as they are.
  PyTypeObject* first = Classes().front().type;
  PyNumberMethods* nb = first->tp_as_number;
  PyTypeObject* meta = Py_TYPE(first);
  // Without the metaclass hooks a subclass would keep the generic slots,
  // which treat ours as a different function: no slots then.
  if (nb == nullptr || meta->tp_init == nullptr || meta->tp_setattro == nullptr) return;
  for (const Registered& r : Classes()) {
    const auto* py_nb = r.type->tp_as_number;
    const auto* info = py::detail::get_type_info(r.type);
    if (py_nb == nullptr || !(r.type->tp_flags & Py_TPFLAGS_HEAPTYPE) || info == nullptr || !info->simple_type ||
        !info->simple_ancestors || py::detail::all_type_info(r.type).size() != 1 ||
        info->holder_size_in_ptrs > py::detail::instance_simple_holder_in_ptrs() || Py_TYPE(r.type) != Py_TYPE(first)) {
      return;
    }
    for (BinarySlot* s : kBinarySlots) {
      if (py_nb->*(s->member) == nullptr || py_nb->*(s->member) != nb->*(s->member)) return;
    }
    for (InPlaceSlot* s : kInPlaceSlots) {
      if (py_nb->*(s->member) == nullptr || py_nb->*(s->member) != nb->*(s->member)) return;
    }
    if (py_nb->nb_negative == nullptr || py_nb->nb_negative != nb->nb_negative) return;
    // The fast deallocator knows this layout only: no instance dictionary,
    // no collector tracking, the binding library's own deallocator.
    if (r.type->tp_dealloc != first->tp_dealloc || r.type->tp_dictoffset != 0 ||
        (r.type->tp_flags & Py_TPFLAGS_HAVE_GC) || r.paths.release == nullptr) {
      return;
    }
    // The initialiser calls the class's __init__ when it does not answer,
    // as CPython's generic slot (the same on all the classes) does.
    if (r.type->tp_init == nullptr || r.type->tp_init != first->tp_init ||
        PyDict_GetItemString(r.type->tp_dict, "__init__") == nullptr) {
      return;
    }
    if (r.type->tp_new == nullptr || r.type->tp_new != first->tp_new) return;
  }
  init_name = PyUnicode_InternFromString("__init__");
  if (init_name == nullptr) throw py::error_already_set();
  for (Registered& r : Classes()) {
    r.init = PyDict_GetItemString(r.type->tp_dict, "__init__");
    Py_INCREF(r.init);  // kept for the comparison while the class may change
    for (std::size_t i = 0; i < std::size(kOperatorNames); ++i) {
      r.operators[i] = PyDict_GetItemString(r.type->tp_dict, kOperatorNames[i]);
      Py_XINCREF(r.operators[i]);  // kept, as the __init__ is
    }
  }
  generic_init = first->tp_init;
  generic_new = first->tp_new;
  for (BinarySlot* s : kBinarySlots) {
    s->generic = nb->*(s->member);
    s->name_obj = PyUnicode_InternFromString(s->name);
    s->rname_obj = PyUnicode_InternFromString(s->rname);
    if (s->name_obj == nullptr || s->rname_obj == nullptr) throw py::error_already_set();
  }
  add_slot.ours = &FastBinary<add_slot>;
  sub_slot.ours = &FastBinary<sub_slot>;
  mul_slot.ours = &FastBinary<mul_slot>;
  for (InPlaceSlot* s : kInPlaceSlots) s->generic = nb->*(s->member);
  iadd_slot.ours = &FastInPlace<iadd_slot>;
  isub_slot.ours = &FastInPlace<isub_slot>;
  imul_slot.ours = &FastInPlace<imul_slot>;
  generic_negative = nb->nb_negative;
  generic_dealloc = first->tp_dealloc;
  for (const Registered& r : Classes()) r.type->tp_dealloc = &FastDealloc;

  for (const Registered& r : Classes()) PatchTree(r.type);
  // A list or model class whose + is the generic slot and whose objects
  // hold their value as the polynomials' do (read the same way) takes ours
  // for +.
  for (RegisteredAppender& r : AppenderClasses()) {
    const auto* info = py::detail::get_type_info(r.type);
    r.add = PyDict_GetItemString(r.type->tp_dict, "__add__");
    if (r.type->tp_as_number == nullptr || r.type->tp_as_number->nb_add != add_slot.generic || r.add == nullptr ||
        !(r.type->tp_flags & Py_TPFLAGS_HEAPTYPE) || Py_TYPE(r.type) != meta || info == nullptr ||
        !info->simple_type || !info->simple_ancestors || py::detail::all_type_info(r.type).size() != 1 ||
        info->holder_size_in_ptrs > py::detail::instance_simple_holder_in_ptrs()) {
      r.add = nullptr;
      continue;
    }
    Py_INCREF(r.add);  // kept for the comparison while the class may change
    r.installed = true;
    PatchTree(r.type);
  }

  meta_init = meta->tp_init;
  meta_setattro = meta->tp_setattro;
  meta->tp_init = &MetaInit;
  meta->tp_setattro = &MetaSetattro;
  PyType_Modified(meta);
  SetClassCallPath(&FastClassCall);
  installed = true;
#if defined(CORVANE_TEMPORARY_ADD)
  LearnSites(first);
#endif
}

}  // namespace corvane
