#include "python/lifetime.h"

#include "python/forced_unwind.h"

#include <structmember.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace corvane {

bool RefusedOutsideMainInterpreter() noexcept {
  static PyInterpreterState* const main_interpreter = PyInterpreterState_Main();
  if (PyInterpreterState_Get() == main_interpreter) return false;
  PyErr_SetString(PyExc_RuntimeError, "corvane works in the main interpreter only");
  return true;
}

namespace {

// The class whose call (`Cls(...)`) is running on this thread: a Python
// subclass's instances are made through our __new__ attribute, and only
// inside such a call may that make one (the class call then checks that
// __init__ ran).
thread_local PyTypeObject* g_class_call = nullptr;
PyTypeObject* g_metaclass = nullptr;
ternaryfunc g_metaclass_call = nullptr;
ClassCallPath g_class_call_path = nullptr;

PyObject* MarkedClassCall(PyObject* type, PyObject* args, PyObject* kwargs) {
  PyTypeObject* saved = g_class_call;
  g_class_call = reinterpret_cast<PyTypeObject*>(type);
  PyObject* made = g_class_call_path != nullptr ? g_class_call_path(type, args, kwargs, g_metaclass_call)
                                                : g_metaclass_call(type, args, kwargs);
  g_class_call = saved;
  return made;
}

// In a catch block of a C function the interpreter calls: sets the Python
// error of the exception being handled, making no more than the error.
void SetErrorOfCaught() noexcept {
  try {
    throw;
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    if (IsBindingAllocationFailure(e)) {
      PyErr_NoMemory();
      return;
    }
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
  }
}

using FastCall = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
FastCall g_library_dispatch = nullptr;

// The methods (their binding library's records, the functions' `self`)
// whose TypeError shows no argument value (see HideArgumentValues).
std::vector<PyObject*> g_values_hidden;

// Replaces the argument values after "Invoked with:" in the binding
// library's TypeError by their types (any other error stays as it is). Out of
// memory, the error becomes a MemoryError: the values are never let through.
void HideInvokedValues(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  try {
    std::string text = py::str(py::handle(value));
    const std::size_t invoked = text.find("\n\nInvoked with:");
    if (invoked == std::string::npos) {
      PyErr_Restore(type, value, traceback);
      return;
    }
    text.resize(invoked);
    text += "\n\nInvoked with:";
    const auto type_of = [](PyObject* o) { return std::string("<") + Py_TYPE(o)->tp_name + ">"; };
    const Py_ssize_t first = 1;  // the method's object is not listed
    for (Py_ssize_t k = first; k < nargs; ++k) text += (k == first ? " " : ", ") + type_of(args[k]);
    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    if (nkw > 0) text += nargs > first ? "; kwargs:" : " kwargs:";
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      text += (k == 0 ? " " : ", ") + py::str(PyTuple_GET_ITEM(kwnames, k)).cast<std::string>() + "=" +
              type_of(args[nargs + k]);
    }
    PyErr_SetString(PyExc_TypeError, text.c_str());
  } catch (...) {
    PyErr_Clear();
    PyErr_NoMemory();
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
}

// The binding library's call of a bound function builds the message of
// arguments that match no overload after its own error handling, in the C
// function the interpreter calls: out of memory there, the exception met the
// interpreter's frames and ended the process. Every call goes through here,
// which also takes the argument values out of the TypeError of the methods
// that HideArgumentValues names.
PyObject* GuardedDispatch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // No bound call runs outside the main interpreter, and with the slots'
  // own check no object of the module is ever made there either.
  if (RefusedOutsideMainInterpreter()) return nullptr;
  PyObject* result = nullptr;
  try {
    result = g_library_dispatch(self, args, nargs, kwnames);
  }
  CORVANE_LET_FORCED_UNWIND_THROUGH
  catch (...) {
    SetErrorOfCaught();
  }
  if (result == nullptr && !g_values_hidden.empty() && PyErr_ExceptionMatches(PyExc_TypeError) &&
      std::find(g_values_hidden.begin(), g_values_hidden.end(), self) != g_values_hidden.end()) {
    HideInvokedValues(args, nargs, kwnames);
  }
  return result;
}

void GuardCall(PyObject* function) {
  if (function == nullptr || !PyCFunction_Check(function)) return;
  PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(function)->m_ml;
  const auto meth = reinterpret_cast<FastCall>(reinterpret_cast<void (*)()>(def->ml_meth));
  if (g_library_dispatch == nullptr && (def->ml_flags & ~METH_STATIC) == (METH_FASTCALL | METH_KEYWORDS) &&
      PyCFunction_GET_SELF(function) != nullptr &&
      std::strstr(Py_TYPE(PyCFunction_GET_SELF(function))->tp_name, "function_record") != nullptr) {
    g_library_dispatch = meth;
  }
  if (meth == g_library_dispatch && meth != nullptr) {
    def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&GuardedDispatch));
  }
}

// The bindings of a class, as the binding library looks them up. For a
// Python subclass it meets for the first time, the library enters an empty
// entry in its cache and then fills it; out of memory while it fills it or
// ties it to the class, the entry stayed empty, and every later call of the
// subclass found no bindings. Such a new entry is taken out again.
const py::detail::type_info* BindingsOf(PyTypeObject* type) {
  bool known = false;
  py::detail::with_internals(
      [&](py::detail::internals& internals) { known = internals.registered_types_py.count(type) != 0; });
  try {
    return py::detail::get_type_info(type);
  } catch (...) {
    if (!known) {
      py::detail::with_internals([&](py::detail::internals& internals) { internals.registered_types_py.erase(type); });
    }
    throw;
  }
}

PyObject* BareNewOf(PyObject* args, PyObject* kwargs) {
  PyObject* cls = PyTuple_Size(args) > 0 ? PyTuple_GetItem(args, 0) : nullptr;
  if (cls == nullptr || !PyType_Check(cls)) {
    PyErr_SetString(PyExc_TypeError, "__new__() needs a class as its first argument");
    return nullptr;
  }
  auto* type = reinterpret_cast<PyTypeObject*>(cls);
  const py::detail::type_info* info = BindingsOf(type);
  if (info != nullptr && info->type != type && g_class_call == type) {
    // A Python subclass being called: the class call checks that __init__
    // ran, so hand over to the bound class's own tp_new.
    g_class_call = nullptr;
    PyObject* rest = PyTuple_GetSlice(args, 1, PyTuple_Size(args));
    if (rest == nullptr) return nullptr;
    PyObject* made = info->type->tp_new(type, rest, kwargs);
    Py_DECREF(rest);
    return made;
  }
  if (info != nullptr && PyTuple_Size(args) == 1 &&
      PyDict_GetItemString(info->type->tp_dict, "__setstate__") != nullptr) {
    // A class that can be pickled, and its Python subclasses, are made by a
    // bare __new__ and then given their value by __setstate__: copy.copy,
    // copy.deepcopy and the pure-Python unpickler look __new__ up on the
    // class (the C unpickler calls tp_new itself). An object left without
    // its value is refused as any other.
    PyObject* none = PyTuple_New(0);
    if (none == nullptr) return nullptr;
    PyObject* made = info->type->tp_new(type, none, kwargs);
    Py_DECREF(none);
    return made;
  }
  PyErr_Format(PyExc_TypeError, "%s objects are made by calling the class, not by __new__ alone", type->tp_name);
  return nullptr;
}

// Called by the interpreter: the binding library's lookup of a Python
// subclass it meets for the first time makes objects, and raises when it
// cannot.
PyObject* BareNew(PyObject*, PyObject* args, PyObject* kwargs) {
  try {
    return BareNewOf(args, kwargs);
  }
  CORVANE_LET_FORCED_UNWIND_THROUGH
  catch (...) {
    SetErrorOfCaught();
  }
  return nullptr;
}

// pybind11 hands a method an object's value storage lazily, allocating raw
// memory through this hook when the value was never constructed. Every way to
// such an object that __new__ does not stop (a subclass __init__ that keeps
// self and then fails or skips the base __init__; a subclass with a metaclass
// of its own) ends up here, so this refuses the use instead of handing out
// that memory.
void* RefuseUnconstructedValue(std::size_t) {
  throw py::type_error("this object was never initialised: its __init__ did not run to the end");
}

// Instance memory. The binding library writes into the instance a class's
// tp_alloc gives it without checking that it got one, so with no memory left
// a result returned by value, or a call of the class, wrote through a null
// pointer. A bound class's tp_alloc raises a C++ exception instead: the
// library calls it from C++ code only, which passes the exception on as
// MemoryError. The one way to it from the interpreter's C code is the
// class's tp_new, which turns any failure into a null result with the error
// set (a Python subclass allocates through the interpreter's own function,
// which returns null).
PyObject* AllocOrRaise(PyTypeObject* type, Py_ssize_t items) {
  PyObject* self = PyType_GenericAlloc(type, items);
  if (self == nullptr) throw py::error_already_set();
  return self;
}

// Frees an instance that never got its layout, which its deallocation reads.
void FreeBareInstance(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  if (PyType_IS_GC(type)) PyObject_GC_UnTrack(self);
  type->tp_free(self);
  if (type->tp_flags & Py_TPFLAGS_HEAPTYPE) Py_DECREF(type);
}

PyObject* NewInstance(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* self = nullptr;
  try {
    self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    reinterpret_cast<py::detail::instance*>(self)->allocate_layout();
    return self;
  }
  CORVANE_LET_FORCED_UNWIND_THROUGH
  catch (...) {
    SetErrorOfCaught();
  }
  if (self != nullptr) FreeBareInstance(self);
  return nullptr;
}

void GuardInstanceMemory(PyTypeObject* tp) {
  const newfunc library_new =
      reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base)->tp_new;
  if (tp->tp_alloc == PyType_GenericAlloc) tp->tp_alloc = AllocOrRaise;
  if (tp->tp_new == library_new) tp->tp_new = NewInstance;
}

// The interpreter lets `obj.__class__ = Other` (and a `__bases__` change)
// through between classes whose instances have one memory layout, which the
// bound classes and their Python subclasses without a dictionary all have:
// the object then kept its C++ value under a class that reads it as another
// type's, and the interpreter crashed. Its layout test compares the slot
// names that classes add, so each bound class is given names of its own,
// which adds nothing to its layout: classes that stand on different bound
// classes then differ, and those that stand on the same class still match.
void GiveOwnLayout(PyTypeObject* tp) {
  static std::size_t made = 0;
  auto* heap = reinterpret_cast<PyHeapTypeObject*>(tp);
  if (!(tp->tp_flags & Py_TPFLAGS_HEAPTYPE) || heap->ht_slots != nullptr) return;
  py::str name = py::str("corvane layout {}").format(++made);
  heap->ht_slots = PyTuple_Pack(1, name.ptr());
  if (heap->ht_slots == nullptr) throw py::error_already_set();
}

PyMethodDef kBareNewDef = {"__new__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(BareNew)),
                           METH_VARARGS | METH_KEYWORDS, nullptr};

// Freeing an object frees the objects it keeps alive (pybind11's patients)
// from inside its own deallocation, so a long chain of views, each keeping
// the one it was made from alive (`v = v[:]` or `v = +v` in a loop), was
// freed by one nested call per link and overflowed the C stack. Past
// kDeepestFree nested frees, an object's patients are taken from it before
// it is freed and let go by the outermost free, once its own work is done;
// each object is still freed completely and at once, and every patient stays
// a live object until it is let go.
constexpr int kDeepestFree = 256;
destructor g_object_dealloc = nullptr;  // pybind11's own, shared by the bound classes
thread_local int g_free_depth = 0;
// Made only while a deep chain is freed, and gone once it is let go: a
// thread-local vector would have its destructor registered on the thread's
// first free, which with memory short ends the process.
thread_local std::vector<PyObject*>* g_let_go_later = nullptr;

void ChainSafeDealloc(PyObject* self) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  if (inst->has_patients) {
    // The binding library's own tie (a reference_internal result) marks the
    // object as keeping patients before it stores the entry; out of memory
    // there, none was stored, and the library's deallocation aborted the
    // process on finding none. Nothing was tied, so nothing is let go.
    bool tied = false;
    py::detail::with_internals(
        [&](py::detail::internals& internals) { tied = internals.patients.count(self) != 0; });
    if (!tied) inst->has_patients = false;
  }
  if (g_free_depth >= kDeepestFree && inst->has_patients) {
    std::vector<PyObject*> patients;
    py::detail::with_internals([&](py::detail::internals& internals) {
      const auto pos = internals.patients.find(self);
      if (pos == internals.patients.end()) return;
      patients = std::move(pos->second);
      internals.patients.erase(pos);
    });
    inst->has_patients = false;
    try {
      if (g_let_go_later == nullptr) g_let_go_later = new std::vector<PyObject*>();
      g_let_go_later->insert(g_let_go_later->end(), patients.begin(), patients.end());
    } catch (...) {
      for (PyObject* p : patients) Py_DECREF(p);  // no room to wait: let go now
    }
  }
  ++g_free_depth;
  g_object_dealloc(self);
  --g_free_depth;
  if (g_free_depth == 0 && g_let_go_later != nullptr) {
    ++g_free_depth;  // the frees set off here leave the list to this loop
    while (!g_let_go_later->empty()) {
      PyObject* p = g_let_go_later->back();
      g_let_go_later->pop_back();
      Py_DECREF(p);
    }
    delete g_let_go_later;
    g_let_go_later = nullptr;
    --g_free_depth;
  }
}

void FreeChainsFlat(PyTypeObject* tp) {
  if (g_object_dealloc == nullptr) g_object_dealloc = tp->tp_dealloc;
  if (tp->tp_dealloc == g_object_dealloc) tp->tp_dealloc = ChainSafeDealloc;
}

// A class's __init__ called again on one of its objects. The binding
// library ignores that call for an object in its instance registry, but for
// any other object it destroys the value before it tries the constructor
// overloads. Objects made by the polynomial classes' fast paths are not in
// the registry, so `p.__init__(...)` (even one that fails, even from user
// code run while an operation holds p's value) destroyed a value in use;
// and an __init__ entered again on an object whose __init__ is still running
// (from an argument's __iter__ or __index__) left the registry and the
// object disagreeing, which aborts the interpreter when the object is freed.
// So every bound class's __init__ is wrapped: an object whose value exists
// ignores the call, as the binding library does for registered ones, and a
// nested call on an object being initialised raises TypeError. Its
// docstring, name and signature text are the wrapped function's; nothing
// else of that function is reachable through it, and no guard can be made
// from Python.
struct InitGuard {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  PyTypeObject* cls;                     // the class whose dictionary holds the guard (and so outlives it)
  const py::detail::type_info* info;     // its bindings
  PyObject* original;                    // the binding library's __init__, as the class held it
  PyObject* function;                    // the function that one calls (the method's own function)
};

std::vector<PyObject*> g_initialising;  // objects whose guarded __init__ runs (the interpreter lock guards it)

// After an __init__'s MemoryError: a value that was built but not registered
// is held by nothing, and the object's deallocation would free its memory
// without running its destructor. A value the class holds by std::unique_ptr
// gets that holder here (one pointer, the value's address) and is destroyed
// through the class's own deallocation; the object is then an empty one.
void FreeUnregisteredValue(PyObject* self, const py::detail::type_info* info) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  py::detail::value_and_holder vh = inst->get_value_and_holder(info, false);
  if (!vh || vh.value_ptr() == nullptr || vh.holder_constructed() || vh.instance_registered()) return;
  if (info->holder_enum_v != py::detail::holder_enum_t::std_unique_ptr || info->holder_size_in_ptrs != 1) return;
  void* value = vh.value_ptr();
  std::memcpy(std::addressof(vh.holder<void*>()), &value, sizeof value);
  vh.set_holder_constructed();
  info->dealloc(vh);
}

// The binding library's init_instance records a new object in its instance
// registry before it makes the object's holder. When the registry runs out
// of memory, the object's deallocation freed the value's memory as if the
// object owned the value without a holder: a value that the caller's
// std::shared_ptr or std::unique_ptr still held (a function returning one, a
// factory constructor) was freed twice, and one made for the object (a
// result returned by value) lost its destructor. So each bound class's
// init_instance is wrapped; when it raises, an object whose value the
// caller's holder owns is left with no value, and a value made for it is
// destroyed through a holder of its own (FreeUnregisteredValue). The class
// is found through the slot its wrapper was made for: the object's type
// alone does not tell which base of a Python subclass is being made.
using InitInstance = void (*)(py::detail::instance*, const void*);

struct InitInstanceSlot {
  const py::detail::type_info* info = nullptr;
  InitInstance original = nullptr;
};

constexpr std::size_t kMostGuardedClasses = 512;
std::array<InitInstanceSlot, kMostGuardedClasses> g_init_instance_slots;
std::size_t g_init_instance_slots_used = 0;

void LeaveOwningNothing(py::detail::instance* inst, const py::detail::type_info* info, const void* holder) noexcept {
  py::detail::value_and_holder vh = inst->get_value_and_holder(info, false);
  if (!vh || vh.value_ptr() == nullptr || vh.holder_constructed() || vh.instance_registered()) return;
  if (holder != nullptr) {
    vh.value_ptr() = nullptr;  // the caller's holder frees it
  } else if (inst->owned) {
    FreeUnregisteredValue(reinterpret_cast<PyObject*>(inst), info);
  }
}

template <std::size_t N>
void GuardedInitInstance(py::detail::instance* inst, const void* holder) {
  const InitInstanceSlot& slot = g_init_instance_slots[N];
  try {
    slot.original(inst, holder);
  } catch (...) {
    LeaveOwningNothing(inst, slot.info, holder);
    throw;
  }
}

template <std::size_t... N>
constexpr std::array<InitInstance, sizeof...(N)> MakeInitInstanceGuards(std::index_sequence<N...>) {
  return {&GuardedInitInstance<N>...};
}

constexpr std::array<InitInstance, kMostGuardedClasses> kInitInstanceGuards =
    MakeInitInstanceGuards(std::make_index_sequence<kMostGuardedClasses>());

// Past kMostGuardedClasses classes, a class keeps the library's own.
void GuardInitInstance(py::detail::type_info* info) {
  if (g_init_instance_slots_used == kMostGuardedClasses || info->init_instance == nullptr) return;
  const std::size_t n = g_init_instance_slots_used++;
  g_init_instance_slots[n] = {info, info->init_instance};
  info->init_instance = kInitInstanceGuards[n];
}

// Called with the object first: from the class's initialiser unbound (the
// type is a method descriptor), or as a method bound to the object.
PyObject* InitGuardVectorcall(PyObject* guard, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  auto* g = reinterpret_cast<InitGuard*>(guard);
  PyObject* self = PyVectorcall_NARGS(nargsf) > 0 ? args[0] : nullptr;
  if (self == nullptr || !PyObject_TypeCheck(self, g->cls)) return PyObject_Vectorcall(g->function, args, nargsf, kwnames);
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  const py::detail::value_and_holder vh = inst->get_value_and_holder(g->info, false);
  if (vh && vh.holder_constructed()) Py_RETURN_NONE;
  if (std::find(g_initialising.begin(), g_initialising.end(), self) != g_initialising.end()) {
    PyErr_Format(PyExc_TypeError, "%s.__init__() called again while it runs on the same object", g->cls->tp_name);
    return nullptr;
  }
  try {
    g_initialising.push_back(self);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  PyObject* result = PyObject_Vectorcall(g->function, args, nargsf, kwnames);
  g_initialising.erase(std::find(g_initialising.begin(), g_initialising.end(), self));
  if (result == nullptr && PyErr_ExceptionMatches(PyExc_MemoryError)) FreeUnregisteredValue(self, g->info);
  return result;
}

// Read from the class, the guard itself; from an object, a method bound to it.
PyObject* InitGuardGet(PyObject* guard, PyObject* obj, PyObject*) {
  if (obj == nullptr || obj == Py_None) return Py_NewRef(guard);
  return PyMethod_New(guard, obj);
}

// The wrapped function's descriptive attributes, and only those: its
// __get__, __call__ or __func__ would reach the unguarded __init__.
PyObject* InitGuardForward(PyObject* guard, void* name) {
  return PyObject_GetAttrString(reinterpret_cast<InitGuard*>(guard)->original, static_cast<const char*>(name));
}

PyGetSetDef kInitGuardGetSet[] = {
    {"__doc__", InitGuardForward, nullptr, nullptr, const_cast<char*>("__doc__")},
    {"__name__", InitGuardForward, nullptr, nullptr, const_cast<char*>("__name__")},
    {"__qualname__", InitGuardForward, nullptr, nullptr, const_cast<char*>("__qualname__")},
    {"__module__", InitGuardForward, nullptr, nullptr, const_cast<char*>("__module__")},
    {"__text_signature__", InitGuardForward, nullptr, nullptr, const_cast<char*>("__text_signature__")},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyMemberDef kInitGuardMembers[] = {
    {"__vectorcalloffset__", T_PYSSIZET, static_cast<Py_ssize_t>(offsetof(InitGuard, vectorcall)), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr}};

void InitGuardDealloc(PyObject* guard) {
  auto* g = reinterpret_cast<InitGuard*>(guard);
  Py_XDECREF(g->original);
  Py_XDECREF(g->function);
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(guard));
  PyObject_Free(guard);
  Py_DECREF(type);
}

PyType_Slot kInitGuardSlots[] = {{Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
                                 {Py_tp_descr_get, reinterpret_cast<void*>(InitGuardGet)},
                                 {Py_tp_getset, kInitGuardGetSet},
                                 {Py_tp_members, kInitGuardMembers},
                                 {Py_tp_dealloc, reinterpret_cast<void*>(InitGuardDealloc)},
                                 {0, nullptr}};
PyType_Spec kInitGuardSpec = {"corvane.init_guard", sizeof(InitGuard), 0,
                              Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
                                  Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
                              kInitGuardSlots};
PyTypeObject* g_init_guard_type = nullptr;

// Puts the guard in place of the __init__ the class itself defines through
// the binding library (a method; a class without constructors has only the
// slot wrapper of the base's refusal, which stays).
void GuardInit(PyTypeObject* tp) {
  PyObject* original = PyDict_GetItemString(tp->tp_dict, "__init__");
  if (original == nullptr || !PyInstanceMethod_Check(original)) return;
  if (g_init_guard_type == nullptr) {
    g_init_guard_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kInitGuardSpec));
    if (g_init_guard_type == nullptr) throw py::error_already_set();
  }
  if (Py_TYPE(original) == g_init_guard_type) return;
  auto* guard = PyObject_New(InitGuard, g_init_guard_type);
  if (guard == nullptr) throw py::error_already_set();
  guard->vectorcall = InitGuardVectorcall;
  guard->cls = tp;
  guard->info = py::detail::get_type_info(tp);
  guard->original = Py_NewRef(original);
  guard->function = Py_NewRef(PyInstanceMethod_GET_FUNCTION(original));
  // After a constructor has run, the binding library records the new object
  // in its instance registry outside its own error handling, and that takes
  // memory: the guarded call raises MemoryError there, and the value built is
  // then destroyed by FreeUnregisteredValue.
  GuardCall(guard->function);
  const int set = PyDict_SetItemString(tp->tp_dict, "__init__", reinterpret_cast<PyObject*>(guard));
  Py_DECREF(guard);
  if (set != 0) throw py::error_already_set();
}

}  // namespace

void RefuseUnconstructed(py::handle type) {
  auto* tp = reinterpret_cast<PyTypeObject*>(type.ptr());
  py::detail::type_info* info = py::detail::get_type_info(tp);
  if (info == nullptr || info->type != tp) return;  // not a bound class itself
  if (info->operator_new == &RefuseUnconstructedValue) return;  // already done
  info->operator_new = &RefuseUnconstructedValue;
  FreeChainsFlat(tp);
  GuardInit(tp);
  GuardInstanceMemory(tp);
  GiveOwnLayout(tp);
  GuardInitInstance(info);
  PyType_Modified(tp);
  PyTypeObject* meta = Py_TYPE(tp);
  if (g_metaclass == nullptr) {
    g_metaclass = meta;
    g_metaclass_call = meta->tp_call;
    meta->tp_call = MarkedClassCall;
  }
  if (meta != g_metaclass) return;  // a class with a metaclass of its own keeps its behaviour
  py::object fn = py::reinterpret_steal<py::object>(PyCFunction_New(&kBareNewDef, type.ptr()));
  if (!fn) throw py::error_already_set();
  py::object as_static = py::reinterpret_steal<py::object>(PyStaticMethod_New(fn.ptr()));
  if (!as_static) throw py::error_already_set();
  // Stored in the type's dictionary directly, so that tp_new stays pybind11's
  // own and `Cls(...)` keeps working; only the attribute lookup sees this.
  if (PyDict_SetItemString(tp->tp_dict, "__new__", as_static.ptr()) != 0) throw py::error_already_set();
  PyType_Modified(tp);
}

void SetClassCallPath(ClassCallPath path) { g_class_call_path = path; }

int TraverseKeptAlive(PyObject* self, visitproc visit, void* arg) {
  // An instance of a class made from Python code counts as a reference to it.
  Py_VISIT(Py_TYPE(self));
  if (!reinterpret_cast<py::detail::instance*>(self)->has_patients) return 0;
  int result = 0;
  py::detail::with_internals([&](py::detail::internals& internals) {
    const auto pos = internals.patients.find(self);
    if (pos == internals.patients.end()) return;
    for (PyObject* patient : pos->second) {
      if ((result = visit(patient, arg)) != 0) return;
    }
  });
  return result;
}

namespace {

// Calls f(member) for every member of `scope` but its modules, and so on in
// its own submodules (not in other modules it holds).
template <class F>
void ForEachOwnMember(py::module_ scope, const F& f) {
  const std::string parent = py::str(scope.attr("__name__"));
  for (auto item : scope.attr("__dict__").cast<py::dict>()) {
    py::handle value = item.second;
    if (!PyModule_Check(value.ptr())) {
      f(value);
      continue;
    }
    py::module_ sub = py::reinterpret_borrow<py::module_>(value);
    const std::string name = py::str(sub.attr("__name__"));
    if (name.rfind(parent + ".", 0) == 0) ForEachOwnMember(sub, f);
  }
}

}  // namespace

void RefuseBareNew(py::module_ scope) {
  ForEachOwnMember(scope, [](py::handle value) {
    if (PyType_Check(value.ptr())) RefuseUnconstructed(value);
  });
}

PyObject* AllocInstance(PyTypeObject* type) noexcept {
  return type->tp_alloc == AllocOrRaise ? PyType_GenericAlloc(type, 0) : type->tp_alloc(type, 0);
}

bool AllocatesGenerically(PyTypeObject* type) noexcept {
  return type->tp_alloc == AllocOrRaise || type->tp_alloc == PyType_GenericAlloc;
}

namespace {

void GuardCallsOf(PyObject* value, int depth);

void GuardAttribute(PyObject* owner, const char* name, int depth) {
  PyObject* attr = PyObject_GetAttrString(owner, name);
  if (attr == nullptr) {
    PyErr_Clear();
    return;
  }
  GuardCallsOf(attr, depth);
  Py_DECREF(attr);
}

void GuardCallsOf(PyObject* value, int depth) {
  if (depth > 8) return;
  if (PyCFunction_Check(value)) {
    GuardCall(value);
  } else if (PyInstanceMethod_Check(value)) {
    GuardCall(PyInstanceMethod_GET_FUNCTION(value));
  } else if (PyObject_TypeCheck(value, &PyProperty_Type)) {
    for (const char* name : {"fget", "fset", "fdel"}) GuardAttribute(value, name, depth + 1);
  } else if (PyObject_TypeCheck(value, &PyStaticMethod_Type) || PyObject_TypeCheck(value, &PyClassMethod_Type)) {
    GuardAttribute(value, "__func__", depth + 1);
  } else if (PyType_Check(value) && py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(value)) != nullptr) {
    PyObject* dict = reinterpret_cast<PyTypeObject*>(value)->tp_dict;
    PyObject *key = nullptr, *item = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict, &pos, &key, &item)) {
      if (item != value) GuardCallsOf(item, depth + 1);
    }
  }
}

}  // namespace

void HideArgumentValues(py::handle method) {
  PyObject* f = method.ptr();
  if (PyInstanceMethod_Check(f)) f = PyInstanceMethod_GET_FUNCTION(f);
  if (!PyCFunction_Check(f) || PyCFunction_GET_SELF(f) == nullptr) throw std::invalid_argument("not a bound method");
  g_values_hidden.push_back(PyCFunction_GET_SELF(f));
}

bool IsBindingAllocationFailure(const std::exception& e) {
  static constexpr char kPrefix[] = "Could not allocate ";
  return typeid(e) == typeid(std::runtime_error) && std::strncmp(e.what(), kPrefix, sizeof(kPrefix) - 1) == 0;
}

void GuardCalls(py::module_ scope) {
  ForEachOwnMember(scope, [](py::handle value) { GuardCallsOf(value.ptr(), 0); });
}

void TieLifetime(py::handle nurse, py::handle patient) {
  if (!nurse || !patient || nurse.is_none() || patient.is_none()) {
    py::detail::keep_alive_impl(nurse, patient);  // its own refusal, or nothing to tie
    return;
  }
  if (!IsModuleObject(nurse.ptr())) {
    // Not one of the bound classes: tied by a weak reference, which leaves
    // nothing behind when it cannot be made.
    py::detail::keep_alive_impl(nurse, patient);
    return;
  }
  auto* instance = reinterpret_cast<py::detail::instance*>(nurse.ptr());
  py::detail::with_internals([&](py::detail::internals& internals) {
    auto [entry, inserted] = internals.patients.try_emplace(nurse.ptr());
    try {
      entry->second.push_back(patient.ptr());
    } catch (...) {
      if (inserted) internals.patients.erase(entry);
      throw;
    }
  });
  instance->has_patients = true;
  Py_INCREF(patient.ptr());
}

bool KeepsAlive(py::handle nurse, py::handle patient) {
  bool kept = false;
  py::detail::with_internals([&](py::detail::internals& internals) {
    const auto it = internals.patients.find(nurse.ptr());
    kept = it != internals.patients.end() &&
           std::find(it->second.begin(), it->second.end(), patient.ptr()) != it->second.end();
  });
  return kept;
}

namespace {

struct ItemIteratorState {
  py::object source;
  std::size_t next = 0;
  MakeItem item = nullptr;
};

std::array<py::object*, 1> KeptByItemIterator(ItemIteratorState& s) { return {&s.source}; }

}  // namespace

void DefineItemIterator() {
  // Local to the module and in no namespace, as the binding library makes
  // its own iterator classes.
  py::class_<ItemIteratorState> cls(py::handle(), "iterator", py::module_local(),
                                    Collectable<ItemIteratorState, &KeptByItemIterator>());
  RefuseUnconstructed(cls);  // in no namespace: RefuseBareNew never sees it
  DefineSteps(cls, [](ItemIteratorState& s, std::size_t k) { return s.item(s.source, k); });
}

py::object ItemIterator(py::object source, MakeItem item) {
  return py::cast(ItemIteratorState{std::move(source), 0, item});
}

namespace {

struct SharedOwnerState {
  std::shared_ptr<const void> value;
  KeptOfShared kept = nullptr;
  ReleaseOfShared release = nullptr;
};

std::array<py::object*, 1> KeptBySharedOwner(SharedOwnerState& s) {
  if (s.kept == nullptr || s.value.use_count() != 1) return {nullptr};
  return {s.kept(s.value.get())};
}

void ReleasedBySharedOwner(SharedOwnerState& s) {
  if (s.release != nullptr && s.value) s.release(s.value.get(), s.value.use_count());
}

}  // namespace

void DefineSharedOwner() {
  // Never lets go of the value's objects: they are let go of with the value.
  py::class_<SharedOwnerState> cls(py::handle(), "shared_owner", py::module_local(),
                                   Collectable<SharedOwnerState, &KeptBySharedOwner, false, &ReleasedBySharedOwner>());
  RefuseUnconstructed(cls);
}

py::object SharedOwner(std::shared_ptr<const void> value, KeptOfShared kept, ReleaseOfShared release) {
  return py::cast(SharedOwnerState{std::move(value), kept, release});
}

}  // namespace corvane
