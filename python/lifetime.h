// Object lifetime helpers shared by the binding areas.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <typeinfo>

#include <pybind11/pybind11.h>

#include "python/class_objects.h"

namespace corvane {

namespace py = pybind11;

// Makes the bound class `type` refuse objects whose C++ value was never
// constructed: `type.__new__(type)` alone raises TypeError, and so does every
// method called on an object whose __init__ did not run to the end (a Python
// subclass's __new__ called alone, or a subclass __init__ that kept `self` and
// then failed). Does nothing for other types; doing it twice is harmless.
// It also makes the class's objects free long chains of objects kept alive
// by each other without one nested call per link (see ChainSafeDealloc), and
// guards the class's __init__: called again on an object that has its value
// it does nothing, and called again on an object while its __init__ runs it
// raises TypeError (see InitGuard). And it makes a failure to allocate one
// of the class's objects raise MemoryError wherever the object is made, and
// keeps `__class__` and `__bases__` assignment within classes over the same
// bound class (see GiveOwnLayout).
void RefuseUnconstructed(py::handle type);

// A new zeroed object of bound class `type`, or null with MemoryError set:
// for code that makes the objects itself (the class's own tp_alloc raises a
// C++ exception where this returns null; see RefuseUnconstructed).
PyObject* AllocInstance(PyTypeObject* type) noexcept;

// Whether `type`'s objects come from the interpreter's generic allocation,
// so that their memory may be kept and reused as such.
bool AllocatesGenerically(PyTypeObject* type) noexcept;

// ---- cycles through kept objects --------------------------------------------------------

// A view, reference or iterator keeps the object it came from alive, through
// the binding library's keep-alive table or a Python object in its value; the
// cyclic collector sees neither. So when that object is a Python subclass's
// instance that keeps the view (`self.m = self.logical_matrix`), the cycle
// was never collected: the whole model, array or list stayed for the life of
// the process. A class made with the option Collectable<T>() takes part in
// the collector: its objects report what they keep alive (their keep-alive
// entries, and the objects `Kept(value)` names, a list of py::object* that
// may hold null ones). When the collector breaks a cycle they let go of the
// members `Kept` names, and their methods must then refuse (a member found
// empty) rather than reach what it kept. They never let go of their
// keep-alive entries: a view may point into the storage of the object it
// keeps, and a finalizer of the same cycle can bring the view back to life
// after the collector cleared it (a weak reference's callback), so letting
// go there freed the storage the view still reads. Every such cycle runs
// through a Python object the collector clears anyway (the instance's
// attributes, a list, a dictionary), which is what frees it.
// (The polynomial classes cannot take this option: their objects are made
// and freed on fast paths without the collector's header. So an array's
// element reference keeps only the array's storage alive, never the array
// or view it came through.)
int TraverseKeptAlive(PyObject* self, visitproc visit, void* arg);

template <class T>
T* ConstructedValue(PyObject* self) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  static const py::detail::type_info* const info = py::detail::get_type_info(typeid(T));
  const py::detail::value_and_holder vh = inst->get_value_and_holder(info, false);
  return vh && vh.holder_constructed() ? vh.template value_ptr<T>() : nullptr;
}

// With `kLetsGo` false the objects only report the members `Kept` names and
// never let go of them: for members that must be let go of in an order of
// their own; the cycles through them run through Python objects the
// collector clears. `Release(value)`, when given, lets go of such members
// while the whole cycle is still intact: the collector calls it on every
// object of a cycle before it clears any of them. (A D-Wave sampler is
// closed by its last holder, and its close() reads the sampler's own state,
// which the collector clears with the rest of the cycle.) It must not
// raise; the object may be used again afterwards.
template <class T, auto Kept = nullptr, bool kLetsGo = true, auto Release = nullptr>
py::custom_type_setup Collectable() {
  // Told by type, not by comparing the function's address with null, which
  // some compilers (with sanitizers) cannot do at compile time.
  static constexpr bool kKeepsMembers = !std::is_same_v<decltype(Kept), std::nullptr_t>;
  return py::custom_type_setup([](PyHeapTypeObject* heap_type) {
    PyTypeObject* type = &heap_type->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
      if (const int r = TraverseKeptAlive(self, visit, arg)) return r;
      if constexpr (kKeepsMembers) {
        if (T* value = ConstructedValue<T>(self)) {
          for (py::object* kept : Kept(*value)) {
            if (kept != nullptr) Py_VISIT(kept->ptr());
          }
        }
      }
      return 0;
    };
    if constexpr (!std::is_same_v<decltype(Release), std::nullptr_t>) {
      type->tp_finalize = [](PyObject* self) {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        if (T* v = ConstructedValue<T>(self)) Release(*v);
        PyErr_Restore(type, value, traceback);
      };
    }
    if constexpr (kKeepsMembers && kLetsGo) {
      type->tp_clear = [](PyObject* self) -> int {
        if (T* value = ConstructedValue<T>(self)) {
          for (py::object* kept : Kept(*value)) {
            if (kept != nullptr) py::object gone = std::move(*kept);  // let go once the member is empty
          }
        }
        return 0;
      };
    }
  });
}

// Keeps `patient` alive for as long as `nurse` lives; out of memory, it
// raises MemoryError and changes nothing. The binding library's own tie marks
// the nurse as keeping patients before it stores the patient: when storing
// fails, the nurse's deallocation finds no entry and aborts the process.
void TieLifetime(py::handle nurse, py::handle patient);

// Keeps `owner` alive for as long as `view` lives. Called from inside a
// function body rather than through the keep_alive<0, 1> call policy, which
// crashes this pybind11 release when a call's arguments do not load.
inline py::object KeepAlive(py::object view, py::handle owner) {
  TieLifetime(view, owner);
  return view;
}

// Whether `nurse` keeps `patient` alive through a tie of its own.
bool KeepsAlive(py::handle nurse, py::handle patient);

// Defines __iter__ and __next__ on the iterator class of State, which holds
// `source` (null once the cyclic collector let go of it) and `next`, the
// position of the next item; `step(state, k)` makes item k, or returns none
// past the end. The iterator steps on before the item is made: making it
// can run Python code (a collection's finalizers) that steps this iterator
// too. An item that cannot be had is made again by the next step, unless
// that code stepped on meanwhile.
template <class State, class Step>
void DefineSteps(py::class_<State>& cls, Step step) {
  cls.def("__iter__", [](py::object self) { return self; })
      .def("__next__", [step](State& s) -> py::object {
        if (!s.source) throw py::stop_iteration();
        const std::size_t k = s.next++;
        py::object item;
        try {
          item = step(s, k);
        } catch (...) {
          if (s.next == k + 1) s.next = k;
          throw;
        }
        if (!item) {
          if (s.next == k + 1) s.next = k;
          throw py::stop_iteration();
        }
        return item;
      });
}

// An iterator over the items of `source` that the cyclic collector sees: it
// keeps `source` alive and reports it, so a Python subclass instance that
// keeps it on itself (self.it = iter(self.client_result)) is freed with it.
// The binding library's own iterators are kept off the collector.
// `item(source, k)` makes item k, or returns none past the end.
using MakeItem = py::object (*)(py::handle source, std::size_t k);
py::object ItemIterator(py::object source, MakeItem item);
// Makes the iterator's class; called once, at start-up, before any client
// area: made on first use with memory running short, it would be left half
// made.
void DefineItemIterator();

// A Python object that owns a share of a C++ value in shared ownership (the
// owner a view of such a value keeps alive, see SharedView). `kept(value)`,
// when given, names a Python object the value holds (or null), which this
// owner reports to the cyclic collector while it is the value's only owner:
// while another holds it too (the solver the value came from), that one
// reports it, as the collector must be told of each reference once.
// `release(value, holders)`, when given, lets go of what `kept` names when
// the collector is about to free a cycle through this owner, one of the
// `holders` that share the value (see Collectable).
using KeptOfShared = py::object* (*)(const void* value);
using ReleaseOfShared = void (*)(const void* value, long holders);
py::object SharedOwner(std::shared_ptr<const void> value, KeptOfShared kept, ReleaseOfShared release = nullptr);
// Registers the class of SharedOwner's objects; once, before the first.
void DefineSharedOwner();

// The Python object of T's registered class that already refers to
// *address (a new reference), or none when there is none.
template <class T>
py::object ExistingWrapper(const T* address) {
  const auto* info = py::detail::get_type_info(typeid(T));
  if (info == nullptr) return py::object();
  return py::reinterpret_steal<py::object>(
      py::detail::find_registered_python_instance(const_cast<T*>(address), info));
}

// The object that refers to *value as a reference kept alive with `owner`:
// the one that already does, or a new one tied to `owner`, as the binding
// library's reference_internal policy makes it but tied by TieLifetime (out
// of memory, the library's tie aborts the process when the object is freed).
template <class T>
py::object InternalReference(T* value, py::handle owner) {
  using Plain = std::remove_const_t<T>;
  if (py::object existing = ExistingWrapper<Plain>(value)) return existing;
  return KeepAlive(py::cast(const_cast<Plain*>(value), py::return_value_policy::reference), owner);
}

// A result that hands out *value by InternalReference, tied to `owner` (None
// for a null value), under T's name in the signature: for members that would
// otherwise return a reference under the library's reference_internal policy.
template <class T>
struct Tied {
  T* value;
  py::object owner;
};

// The getter of a read-only property that hands out the member `member` of
// its object, tied to the object.
template <class Owner, class Member>
auto TiedMember(Member Owner::*member) {
  return [member](SelfObject<Owner> self) {
    return Tied<Member>{&(self.object.template cast<Owner&>().*member), self.object};
  };
}

// The object `self` as the bound C++ type T, or TypeError when it is not one.
template <class T>
T& SelfAs(py::handle self, const char* method) {
  if (!py::isinstance<T>(self)) {
    throw py::type_error(std::string(method) + "(): incompatible function arguments");
  }
  return self.cast<T&>();
}

// RefuseUnconstructed for every class registered under `scope`: pybind11
// would otherwise hand the methods of an object made by `Cls.__new__(Cls)`
// alone (or by copy.copy, which goes through it) storage that was never
// constructed. Construction through `Cls(...)` does not look the attribute up
// and is unaffected; a Python subclass's call is marked (through the
// metaclass) so that our __new__ makes its instance, and the class call then
// checks that __init__ ran.
void RefuseBareNew(py::module_ scope);

// Makes every function, method and property of the bound classes and
// functions under `scope` raise MemoryError where the binding library's call
// of it would end the process (see GuardedDispatch). After every area has
// defined its functions.
void GuardCalls(py::module_ scope);

// Whether the calling thread runs outside the main interpreter; if so, sets
// RuntimeError("corvane works in the main interpreter only"). The binding
// library's state belongs to the main interpreter: reached from a
// sub-interpreter that Python gave a copy of the module, it waits for the
// interpreter lock forever. Every entry point (the bound calls and the
// polynomial classes' own slots) asks first.
bool RefusedOutsideMainInterpreter() noexcept;

// Makes the TypeError of a call of `method` (a bound method, such as a
// class's __init__) whose arguments match none of its signatures show the
// arguments' types instead of their values: the binding library writes every argument's repr
// after "Invoked with:", which put a credential given with a mistaken
// argument into the message, and into every log that records it. For
// functions that take a token or a password; the signatures stay listed.
void HideArgumentValues(py::handle method);

// Whether `e` is the binding library's report of a Python object it could
// not allocate ("Could not allocate list object!"): a plain runtime error,
// which would reach Python as RuntimeError with the MemoryError lost.
bool IsBindingAllocationFailure(const std::exception& e);

// A faster way to answer some class calls `Cls(args)`: given the class, the
// arguments and the ordinary call (which it makes itself when it does not
// answer), returns what the ordinary call would. Set once at start-up.
using ClassCallPath = PyObject* (*)(PyObject* type, PyObject* args, PyObject* kwargs, ternaryfunc ordinary);
void SetClassCallPath(ClassCallPath path);

}  // namespace corvane

namespace pybind11::detail {

template <class T>
struct type_caster<corvane::Tied<T>> {
  static constexpr auto name = make_caster<std::remove_const_t<T>>::name;
  static handle cast(const corvane::Tied<T>& tied, return_value_policy, handle) {
    if (tied.value == nullptr) return none().release();
    return corvane::InternalReference(tied.value, tied.owner).release();
  }
};

}  // namespace pybind11::detail
