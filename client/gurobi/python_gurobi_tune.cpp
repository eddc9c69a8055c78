// tune of the Python GurobiClient: the four quadratic-model kinds, then the
// polynomials and matrices of the four kinds. Each returns the path of the
// tuned parameter file, or None.
#include "client/gurobi/python_gurobi_tune.h"

#include <unistd.h>

#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "core/matrix.h"
#include "core/quadratic_model.h"

namespace corvane {

// The path of the file tuning wrote. A name the client made in the temporary
// directory is handed to Python as Python names files (the file system's
// encoding, with the bytes it cannot decode escaped): read as strict UTF-8, a
// temporary directory whose name is not refused it after the file was made,
// and nothing named the file. `made`: the client made the file, and removes
// it when its name cannot be handed over. The tune_file set is handed back as
// the text it was set as (its UTF-8 form): under a locale of another encoding
// it read as another name.
struct TunedFile {
  std::optional<std::string> path;
  bool made;
};

}  // namespace corvane

namespace pybind11::detail {

template <>
struct type_caster<corvane::TunedFile> {
  PYBIND11_TYPE_CASTER(corvane::TunedFile, const_name("str | None"));
  bool load(handle, bool) { return false; }
  static handle cast(const corvane::TunedFile& file, return_value_policy, handle) {
    if (!file.path) return none().release();
    const auto size = static_cast<Py_ssize_t>(file.path->size());
    PyObject* name = file.made ? PyUnicode_DecodeFSDefaultAndSize(file.path->data(), size)
                               : PyUnicode_DecodeUTF8(file.path->data(), size, "strict");
    if (name == nullptr && file.made) ::unlink(file.path->c_str());
    return name;  // null with the error set
  }
};

}  // namespace pybind11::detail

namespace corvane {

namespace py = pybind11;

namespace {

TunedFile Tuned(const liborv::client::GurobiClient& c, std::optional<std::string> path) {
  const bool made = !c.parameters.tune_file_value.has_value();
  return {std::move(path), made};
}

}  // namespace

void DefTuneOverloads(py::class_<liborv::client::GurobiClient>& cls, liborv::DocstringTable& docs) {
  using liborv::Binary;
  using liborv::Ising;
  using liborv::IsingMatrix;
  using liborv::Poly;
  using liborv::QuadraticModel;
  using liborv::QuboMatrix;
  using liborv::client::GurobiClient;

  // A model is taken by reference: the logical forms that tuning reads stay in
  // it, as they do when a Solver solves it.
  cls.def(
         "tune",
         [](const GurobiClient& c, QuadraticModel<Binary, double, double, double>& m) { return Tuned(c, c.Tune(m)); },
         py::arg("model"))
      .def(
          "tune", [](const GurobiClient& c, QuadraticModel<Binary, int, int, int>& m) { return Tuned(c, c.Tune(m)); },
          py::arg("model"))
      .def(
          "tune",
          [](const GurobiClient& c, QuadraticModel<Ising, double, double, double>& m) { return Tuned(c, c.Tune(m)); },
          py::arg("model"))
      .def(
          "tune", [](const GurobiClient& c, QuadraticModel<Ising, int, int, int>& m) { return Tuned(c, c.Tune(m)); },
          py::arg("model"))
      .def("tune", [](const GurobiClient& c, const Poly<Binary, double>& p) { return Tuned(c, c.Tune(p)); })
      .def("tune", [](const GurobiClient& c, const Poly<Binary, int>& p) { return Tuned(c, c.Tune(p)); })
      .def("tune", [](const GurobiClient& c, const Poly<Ising, double>& p) { return Tuned(c, c.Tune(p)); })
      .def("tune", [](const GurobiClient& c, const Poly<Ising, int>& p) { return Tuned(c, c.Tune(p)); })
      .def(
          "tune", [](const GurobiClient& c, const QuboMatrix<double>& m, double k) { return Tuned(c, c.Tune(m, k)); },
          py::arg("matrix"), py::arg("constant") = 0.0)
      .def(
          "tune", [](const GurobiClient& c, const QuboMatrix<int>& m, int k) { return Tuned(c, c.Tune(m, k)); },
          py::arg("matrix"), py::arg("constant") = 0)
      .def(
          "tune", [](const GurobiClient& c, const IsingMatrix<double>& m, double k) { return Tuned(c, c.Tune(m, k)); },
          py::arg("matrix"), py::arg("constant") = 0.0);
  cls.def(
      "tune", [](const GurobiClient& c, const IsingMatrix<int>& m, int k) { return Tuned(c, c.Tune(m, k)); },
      py::arg("matrix"), py::arg("constant") = 0, liborv::GetDocstring(docs, "tune"));
}

}  // namespace corvane
