// Number slots of the polynomial classes that answer the common operations
// (+, -, * and their in-place forms between two objects of one class, or an
// object and a Python float or int; unary -) without the binding library's
// overload resolution, which cost more than the arithmetic on small
// polynomials: a product like d * x[i] * x[j] tried each overload's argument
// casts in turn, created a bound method and an argument tuple, and looked
// the result's class up twice.
//
// A fast slot runs the same method body the overload chain would have
// chosen (PolyMethods in poly_class.h) and makes the result object the way
// the binding library does. Every other case goes the ordinary way: the
// slot calls the class's operator methods exactly as CPython's own slot
// does, so reflected operations, NotImplemented, subclasses and errors keep
// their behaviour. See poly_slots.cpp.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <typeinfo>

#include <pybind11/pybind11.h>

#include "python/lifetime.h"

namespace corvane {

namespace py = pybind11;

// kAddIntoTemporary: self + other for a `self` that nothing else can ever
// see again (the built-in sum()'s running total, the left operand of the
// evaluation loop's + in a chain a + b + c), made in self's own storage
// (see poly_slots.cpp).
enum class PolySlotOp { kAdd, kSub, kMul, kReverseSub, kInPlaceAdd, kInPlaceSub, kInPlaceMul, kAddIntoTemporary };

// The fast paths of one class. Each takes the value of an object of exactly
// that class (and, for Same, the value of a second one) and returns a new
// reference; for an in-place operation that changes the object it returns
// `self` (a new reference to it), as the bound method's result does. nullptr
// with no Python error set: declined (the C++ operation raised), and the
// caller takes the ordinary path, which repeats the operation and raises as
// the bindings do (a failed operation leaves its operands unchanged).
// nullptr with an error set: the error.
struct PolyFastPaths {
  PyObject* (*same)(PolySlotOp op, PyObject* self, void* p, const void* q) = nullptr;
  PyObject* (*with_float)(PolySlotOp op, PyObject* self, void* p, double x) = nullptr;
  PyObject* (*with_int)(PolySlotOp op, PyObject* self, void* p, int n) = nullptr;
  PyObject* (*negative)(const void* p) = nullptr;
  std::size_t (*term_count)(const void* p) noexcept = nullptr;
  // Deletes a dead object that owns its value `p` through its holder (and
  // nothing else: no weak references, registry entry or dependents), and
  // the value, as the binding library's deallocator would.
  void (*release)(PyObject* self, void* p) noexcept = nullptr;
  // Gives `self`, a new object of exactly the class whose __init__ has not
  // run, the value the constructor overload for term values and dicts makes
  // of `args`: 0; or -1 with the Python error that overload raises (as the
  // bindings raise it).
  int (*construct)(PyObject* self, PyObject* args) = nullptr;
  // The new object of exactly the class that calling the class with
  // positional `args` makes through that constructor overload, or nullptr
  // with the error, as for construct (no memory for the object included).
  PyObject* (*make)(PyObject* args) = nullptr;
};

// Whether nothing but the one reference to `obj`, an object of one of the
// polynomial classes, can reach its polynomial: no other reference, weak or
// strong, a value of its own (not a reference to an element of an array or
// a part of a model), and not tracked by the garbage collector (an instance
// of a Python subclass is, and gc.get_objects() hands it to any Python code
// that asks, which may then change it in place).
inline bool OnlyReference(PyObject* obj) noexcept {
  if (Py_REFCNT(obj) != 1) return false;
  if (PyObject_GC_IsTracked(obj)) return false;
  if (!reinterpret_cast<py::detail::instance*>(obj)->owned) return false;
  const Py_ssize_t weaklist = Py_TYPE(obj)->tp_weaklistoffset;
  return weaklist <= 0 || *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + weaklist) == nullptr;
}

// The fewest terms of a temporary (sum()'s running total, a chain's left
// operand) for which proving that nothing else can see it (a walk over five
// frames of the C stack, about a microsecond, as long as copying some 60
// terms) is worth trying, to add into it instead of a copy. Summing 3,000
// ring products with the built-in sum() took 3.0, 5.0 and 3.6 ms from 64,
// 128 and 256 terms on; a caller that the walk refuses (numpy's sum of an
// object array) pays the walk on top of each copy, a tenth more at 1,000
// products from 128 terms. Those were walks with the unwinder at every
// step; a walk over frames already seen now reads them from the stack
// (CalledFromLearnedSite), and the same 3,000 products take 0.7 ms, 10,000
// of them 12 ms before and 1.8 ms now.
inline constexpr std::size_t kTemporaryAddMinTerms = 128;

// Records the fast paths of a class; InstallPolySlots puts them in place.
void RegisterPolyFastPaths(py::handle cls, const PolyFastPaths& paths);

// The built-in sum() of constraints builds a list by list + item at every
// step, and sum(constraints, objective) a model by model + item; a copy of
// the growing list or model at each step took time in n squared (10,000
// one-hot constraints of three variables: 16 s, then 26 ms with the walk
// of every step through the unwinder, now 7 ms; 4,000 into a model: 7.4 s,
// now 13 ms). The + of the constraint list and model classes answers
// sum()'s running total, and the left operand of the evaluation loop's + in
// a chain, as the polynomials' does, by appending in place.
struct AppendFastPaths {
  // Appends `other` to `target`, the value of an object of exactly the
  // class, when `other` is an object of exactly one of the classes whose
  // target + other makes an object of that same class, and returns 1; 0
  // when other is not such an object or the append raised (the target is
  // then as it was and the ordinary path raises the error again).
  int (*append)(void* target, PyObject* other) = nullptr;
  // The number of constraint terms the target holds (what a copy copies).
  std::size_t (*size)(const void* target) noexcept = nullptr;
};

// The fewest items of a temporary list or model for which the walk that
// proves it unseen is tried: a step that appends in place, walk included,
// took about a microsecond, the time of copying ten one-hot constraints of
// two variables. Summing 32 and 64 of them took 123 and 324 us with copies,
// 68 and 101 us from 16 items on (measured with the unwinder at every
// step, the dearer walk).
inline constexpr std::size_t kTemporaryAppendMinItems = 16;

// Records the + of a constraint list or model class; InstallPolySlots puts
// its slot in place (its other operators keep the generic slots).
void RegisterAppendFastPaths(py::handle cls, const AppendFastPaths& paths);

// Installs the slots on every class registered with RegisterPolyFastPaths,
// an initialiser that answers the constructor's common calls (term values
// and dicts: the binding library's overload resolution cost more than
// making a one-term polynomial) while the class's __init__ is its own,
// and a deallocator for their objects that frees a plain object (one that
// owns its value through its holder, has no weak references, dependents or
// registry entry: every temporary of an expression) directly, without the
// binding library's general walk over its values; any other object goes
// the binding library's way.
// Called once, after every area has defined its operators (defining an
// operator method resets the class's slots; a hook on the classes' metaclass
// reinstalls them when that happens later, and gives the slots to Python
// subclasses).
void InstallPolySlots();

// Makes `obj`, an object of P's class with the layout the binding library
// gives a class with one bound type and a holder of one pointer (no value,
// holder or registration yet), own `ptr` through its holder, as the binding
// library's constructors and by-value results do, without a registry entry.
template <class P>
void AdoptPolyValue(PyObject* obj, P* ptr) noexcept {
  static_assert(std::is_same_v<typename py::class_<P>::holder_type, std::unique_ptr<P>>);
  static const py::detail::type_info* const tinfo = py::detail::get_type_info(typeid(P));
  auto* inst = reinterpret_cast<py::detail::instance*>(obj);
  auto v_h = inst->get_value_and_holder(tinfo);
  v_h.value_ptr() = ptr;
  new (std::addressof(v_h.template holder<std::unique_ptr<P>>())) std::unique_ptr<P>(ptr);
  v_h.set_holder_constructed();
}

// Marks an instance that the allocator has just zeroed as owning a value
// held through its holder in the simple layout (owned, simple_layout,
// simple_holder_constructed). Setting the bit fields one by one reads their
// byte right after the allocator's memset wrote it, which the CPU cannot
// forward from those stores: a stall on every object, a twentieth of the
// time of a product of two variables. The byte's value is worked out once
// and stored whole.
inline void SetOwnedHeldFlags(py::detail::instance* inst) noexcept {
  struct FlagsByte {
    std::size_t offset = 0;
    unsigned char value = 0;
    bool one_byte = false;
  };
  static const FlagsByte flags = [] {
    py::detail::instance zero{};
    py::detail::instance set{};
    set.owned = true;
    set.simple_layout = true;
    set.simple_holder_constructed = true;
    unsigned char a[sizeof zero], b[sizeof set];
    std::memcpy(a, &zero, sizeof a);
    std::memcpy(b, &set, sizeof b);
    FlagsByte f;
    int differing = 0;
    for (std::size_t i = 0; i < sizeof a; ++i) {
      if (a[i] == b[i]) continue;
      ++differing;
      f.offset = i;
      f.value = b[i];
    }
    f.one_byte = differing == 1;
    return f;
  }();
  if (flags.one_byte) {
    reinterpret_cast<unsigned char*>(inst)[flags.offset] = flags.value;
  } else {
    inst->owned = true;
    inst->simple_layout = true;
    inst->simple_holder_constructed = true;
  }
}

// Memory kept for the next objects of P's class: blocks of sizeof(P) bytes
// for values, and the memory of dead objects. Every temporary of an
// expression like d * x[i] * x[j] allocates its object and value and frees
// both again at once, and the allocators' round trips were an eighth of the
// instructions of such a term (a nested sum of 27,000 of them: 3710 -> 3212
// instructions per term with the memory kept). Memory is taken and given
// back only where the interpreter lock is held (making and deallocating
// objects), so it needs no lock of its own. A value block is an ordinary ::operator new block (a value
// made in one may still be freed by `delete`, the holder's way); an object's
// memory comes from AllocInstance and, when not kept, goes to the class's
// tp_free; it is kept only when the class allocates through the
// interpreter's generic function, whose work (zeroed memory, type and first
// reference) Object repeats.
template <class P>
struct PolyMemory {
  static_assert(alignof(P) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  static constexpr int kMax = 32;
  static inline void* values[kMax] = {};
  static inline int value_count = 0;
  static inline PyObject* objects[kMax] = {};
  static inline int object_count = 0;

  static void* Value() noexcept {
    return value_count > 0 ? values[--value_count] : ::operator new(sizeof(P), std::nothrow);
  }

  static PyObject* Object(PyTypeObject* type) noexcept {
    if (object_count == 0) return AllocInstance(type);
    PyObject* obj = objects[--object_count];
    std::memset(static_cast<void*>(obj), 0, static_cast<std::size_t>(type->tp_basicsize));
    return PyObject_Init(obj, type);
  }

  // Keeps (or frees) a block that holds no value.
  static void KeepValue(void* block) noexcept {
    if (value_count < kMax) {
      values[value_count++] = block;
    } else {
      ::operator delete(block);
    }
  }

  static void DestroyValue(P* p) noexcept {
    p->~P();
    KeepValue(p);
  }

  // Destroys `self`, a dead object of exactly P's class (no references,
  // weak references, registry entry or dependents), and its value `p`.
  static void Release(PyObject* self, P* p) noexcept {
    DestroyValue(p);
    PyTypeObject* type = Py_TYPE(self);
    if (object_count < kMax && AllocatesGenerically(type)) {
      objects[object_count++] = self;
    } else {
      type->tp_free(self);
    }
    Py_DECREF(type);
  }
};

// A new Python object of P's class holding the value make() returns (or
// `value`, moved), made as the binding library makes the result of a
// function returning P by value (the object owns a heap copy through its
// holder), without looking the class up by its C++ type on every call, and
// without entering the object in the binding library's registry of
// instances by value address: that entry (a hash-map
// node made and removed again for every temporary such as the d * x[i] in
// d * x[i] * x[j]) took about a quarter of the time of such an expression,
// and nothing looks these values up by address: a polynomial is never
// handed to Python by reference to the value inside another object (__pos__
// and the in-place operator methods return their own object). nullptr with a
// Python error set on failure; an exception of make() is passed on.
template <class Make, class P = std::remove_cvref_t<std::invoke_result_t<Make&>>>
PyObject* NewPolyObjectMade(Make&& make) {
  static_assert(std::is_same_v<typename py::class_<P>::holder_type, std::unique_ptr<P>>);
  static PyTypeObject* const type = reinterpret_cast<PyTypeObject*>(py::type::of<P>().ptr());
  void* block = PolyMemory<P>::Value();
  if (block == nullptr) return PyErr_NoMemory();
  P* ptr = nullptr;
  try {
    ptr = new (block) P(make());  // a result returned by value is made in the block itself
  } catch (...) {
    PolyMemory<P>::KeepValue(block);
    throw;
  }
  PyObject* obj = PolyMemory<P>::Object(type);  // zeroed: no value, holder or registration yet
  if (obj == nullptr) {
    PolyMemory<P>::DestroyValue(ptr);
    return nullptr;
  }
  // The layout allocate_layout gives such a class (InstallPolySlots checks
  // that the classes are such): the value pointer, then the holder.
  auto* inst = reinterpret_cast<py::detail::instance*>(obj);
  inst->simple_value_holder[0] = ptr;
  new (&inst->simple_value_holder[1]) std::unique_ptr<P>(ptr);
  SetOwnedHeldFlags(inst);
  return obj;
}

template <class P>
PyObject* NewPolyObject(P&& value) {
  static_assert(!std::is_reference_v<P> && std::is_nothrow_move_constructible_v<P>);
  return NewPolyObjectMade([&]() noexcept -> P { return std::move(value); });
}

// NewPolyObject as an object handle; raises the Python error on failure.
template <class P>
py::object PolyObject(P&& value) {
  PyObject* obj = NewPolyObject(std::move(value));
  if (obj == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(obj);
}

// The value an object of one of the polynomial classes holds through its
// holder, or null when it holds none (its __init__ never ran).
inline void* HeldPolyValue(PyObject* obj) {
  auto* inst = reinterpret_cast<py::detail::instance*>(obj);
  if (!inst->simple_layout || !inst->simple_holder_constructed) return nullptr;
  return inst->simple_value_holder[0];
}

// The value an object of one of the polynomial classes refers to without
// holding it (an array's element, a reference into another object, which
// it keeps alive), or null.
inline void* ReferencedPolyValue(PyObject* obj) {
  auto* inst = reinterpret_cast<py::detail::instance*>(obj);
  if (!inst->simple_layout || inst->simple_holder_constructed || inst->owned) return nullptr;
  return inst->simple_value_holder[0];
}

// The value of `obj` if it is an object of exactly P's class that holds one
// (its __init__ ran), else null: what loading a const P& argument gives for
// such an object, without the binding library's search of its classes.
template <class P>
const P* ExactPolyValue(PyObject* obj) {
  static PyTypeObject* const type = reinterpret_cast<PyTypeObject*>(py::type::of<P>().ptr());
  if (Py_TYPE(obj) != type) return nullptr;
  return static_cast<const P*>(HeldPolyValue(obj));
}

}  // namespace corvane
