// The symbol generator classes (BinarySymbolGenerator, ...), the factory
// SymbolGenerator and gen_symbols: polynomials and arrays of fresh variables.
#include <Python.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include <pybind11/pybind11.h>

#include "core/poly_array.h"
#include "python/array_area.h"
#include "python/array_args.h"
#include "python/array_convert.h"
#include "python/array_types.h"
#include "python/class_objects.h"
#include "python/utf8_text.h"

namespace corvane {

using liborv::Binary;
using liborv::Ising;

namespace {

template <class Kind, class C>
using Generator = liborv::SymbolGenerator2<Kind, C>;

// The prefixes of the generator classes, in registration order.
const char* GeneratorPrefix(int kind) {
  static const char* const kPrefixes[] = {"Binary", "BinaryInt", "Ising", "IsingInt"};
  return kPrefixes[kind];
}

// kind 0 Binary, 1 BinaryInt, 2 Ising, 3 IsingInt.
template <class F>
decltype(auto) WithKind(int kind, F&& f) {
  switch (kind) {
    case 0:
      return f(Generator<Binary, double>());
    case 1:
      return f(Generator<Binary, int>());
    case 2:
      return f(Generator<Ising, double>());
    default:
      return f(Generator<Ising, int>());
  }
}

// The name of a polynomial type: a str itself, else its __name__ (str or bytes).
py::object PolyTypeName(const py::object& type) {
  if (PyUnicode_Check(type.ptr())) return type;
  py::object name = type.attr("__name__");
  if (PyUnicode_Check(name.ptr()) || PyBytes_Check(name.ptr())) return name;
  ThrowCastError();
}

// The name's bytes, to match against the prefixes: a str as UTF-8, a lone
// surrogate as its three bytes (no prefix holds one).
std::string NameBytes(const py::object& name) {
  if (PyBytes_Check(name.ptr())) return std::string(PyBytes_AS_STRING(name.ptr()), PyBytes_GET_SIZE(name.ptr()));
  return Utf8Of(name);
}

// ValueError "Invalid PolyType name: " and the name, made as a Python
// string: a message carried as C++ text ends at its first NUL, and a lone
// surrogate cannot be encoded into one at all. Bytes that are not UTF-8 are
// shown as \xNN escapes.
[[noreturn]] void ThrowInvalidName(const py::object& name) {
  py::object text = name;
  if (PyBytes_Check(name.ptr())) {
    text = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(PyBytes_AS_STRING(name.ptr()), PyBytes_GET_SIZE(name.ptr()), "backslashreplace"));
    if (!text) throw py::error_already_set();
  }
  PyObject* message = PyUnicode_FromFormat("Invalid PolyType name: %U", text.ptr());
  if (message == nullptr) throw py::error_already_set();
  PyErr_SetObject(PyExc_ValueError, message);
  Py_DECREF(message);
  throw py::error_already_set();
}

// The kind whose prefix the name begins with, tested longest first; -1 for none.
int MatchKind(const std::string& name) {
  for (int kind : {1, 0, 3, 2}) {
    if (name.rfind(GeneratorPrefix(kind), 0) == 0) return kind;
  }
  return -1;
}

py::object MakeGenerator(const py::object& type, std::uint32_t start) {
  const int kind = MatchKind(NameBytes(PolyTypeName(type)));
  if (kind < 0) throw std::runtime_error("invalid polynomial type");
  return WithKind(kind, [&](auto g) -> py::object { return py::cast(decltype(g)(start)); });
}

py::object SymbolArray(int kind, std::uint64_t start, const liborv::ArrayShape& shape) {
  return WithKind(kind, [&](auto g) -> py::object {
    decltype(g) gen(start);
    return py::cast(gen.Array(shape), py::return_value_policy::move);
  });
}

py::object GenSymbols(const py::object& type, IntegerArg<int> start, const py::tuple& shape) {
  if (shape.empty()) throw std::invalid_argument("no shape is given");
  if (start.value <= 0) throw std::invalid_argument("start index must be positive");
  const liborv::ArrayShape s = TupleToShape(shape);
  const py::object name = PolyTypeName(type);
  const int kind = MatchKind(NameBytes(name));
  if (kind < 0) ThrowInvalidName(name);
  return SymbolArray(kind, static_cast<std::uint64_t>(start.value), s);
}

py::object GenSymbolsOfDimensions(const py::object& type, const py::args& dimensions) {
  if (dimensions.empty()) throw std::invalid_argument("no argument");
  const liborv::ArrayShape s = TupleToShape(dimensions);
  const py::object name = PolyTypeName(type);
  const int kind = MatchKind(NameBytes(name));
  if (kind < 0) ThrowInvalidName(name);
  return SymbolArray(kind, 0, s);
}

// make(g), whose count g gives back when the result's object cannot be had
// (out of memory there, the next call numbers the same variables again).
// The count is taken before the object is made: making it can run Python
// code (a collection's finalizers) that numbers variables with g too, and
// those come after the result's; g gives back only a count that nothing
// took meanwhile. (The object is shown in signatures as the result's class.)
template <class G, class Make>
auto Numbered(G& g, Make&& make) {
  const G before(g);
  auto value = make(g);
  const std::uint64_t taken = g.next();
  try {
    return SelfObject<decltype(value)>{py::cast(std::move(value), py::return_value_policy::move)};
  } catch (...) {
    if (g.next() == taken) g = before;
    throw;
  }
}

template <class Kind, class C>
void RegisterGeneratorClass(py::module_& m, const std::string& name) {
  using G = Generator<Kind, C>;
  auto cls = py::reinterpret_borrow<py::class_<G>>(m.attr(name.c_str()));
  cls.def(py::init<>())
      .def(py::init([](IntegerArg<std::uint32_t> start) { return G(start.value); }))
      .def(
          "array",
          [](G& g, const py::tuple& shape) {
            const liborv::ArrayShape s = TupleToShape(shape);
            return Numbered(g, [&](G& t) { return t.Array(s); });
          },
          py::arg("shape"))
      .def("array",
           [](G& g, const py::args& dimensions) {
             const liborv::ArrayShape s = TupleToShape(dimensions);
             return Numbered(g, [&](G& t) { return t.Array(s); });
           })
      .def("scalar", [](G& g) { return Numbered(g, [](G& t) { return t.Scalar(); }); });
}

}  // namespace

void DeclareSymbolGenerators(py::module_& m, const char* base) {
  py::class_<Generator<Binary, double>>(m, (std::string(GeneratorPrefix(0)) + base).c_str());
  py::class_<Generator<Binary, int>>(m, (std::string(GeneratorPrefix(1)) + base).c_str());
  py::class_<Generator<Ising, double>>(m, (std::string(GeneratorPrefix(2)) + base).c_str());
  py::class_<Generator<Ising, int>>(m, (std::string(GeneratorPrefix(3)) + base).c_str());
}

void RegisterSymbolGenerators(py::module_& m, const char* base) {
  RegisterGeneratorClass<Binary, double>(m, std::string(GeneratorPrefix(0)) + base);
  RegisterGeneratorClass<Binary, int>(m, std::string(GeneratorPrefix(1)) + base);
  RegisterGeneratorClass<Ising, double>(m, std::string(GeneratorPrefix(2)) + base);
  RegisterGeneratorClass<Ising, int>(m, std::string(GeneratorPrefix(3)) + base);
  m.def(base, [](const py::object& type) { return MakeGenerator(type, 0); });
  m.def(base, [](const py::object& type, IntegerArg<int> start) {
    return MakeGenerator(type, static_cast<std::uint32_t>(start.value));  // -1 starts at 4294967295
  });
  m.def("gen_symbols", &GenSymbols, py::arg("PolyType"), py::arg("start"), py::arg("shape"));
  m.def("gen_symbols", &GenSymbolsOfDimensions);
}

}  // namespace corvane
