// tune of the Python GurobiClient: the four quadratic-model kinds, then the
// polynomials and matrices of the four kinds. Each returns the path of the
// tuned parameter file, or None.
#include "client/gurobi/python_gurobi_tune.h"

#include <pybind11/stl.h>

#include "core/matrix.h"
#include "core/quadratic_model.h"

namespace corvane {

namespace py = pybind11;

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
         "tune", [](const GurobiClient& c, QuadraticModel<Binary, double, double, double>& m) { return c.Tune(m); },
         py::arg("model"))
      .def(
          "tune", [](const GurobiClient& c, QuadraticModel<Binary, int, int, int>& m) { return c.Tune(m); },
          py::arg("model"))
      .def(
          "tune", [](const GurobiClient& c, QuadraticModel<Ising, double, double, double>& m) { return c.Tune(m); },
          py::arg("model"))
      .def(
          "tune", [](const GurobiClient& c, QuadraticModel<Ising, int, int, int>& m) { return c.Tune(m); },
          py::arg("model"))
      .def("tune", [](const GurobiClient& c, const Poly<Binary, double>& p) { return c.Tune(p); })
      .def("tune", [](const GurobiClient& c, const Poly<Binary, int>& p) { return c.Tune(p); })
      .def("tune", [](const GurobiClient& c, const Poly<Ising, double>& p) { return c.Tune(p); })
      .def("tune", [](const GurobiClient& c, const Poly<Ising, int>& p) { return c.Tune(p); })
      .def(
          "tune", [](const GurobiClient& c, const QuboMatrix<double>& m, double k) { return c.Tune(m, k); },
          py::arg("matrix"), py::arg("constant") = 0.0)
      .def(
          "tune", [](const GurobiClient& c, const QuboMatrix<int>& m, int k) { return c.Tune(m, k); },
          py::arg("matrix"), py::arg("constant") = 0)
      .def(
          "tune", [](const GurobiClient& c, const IsingMatrix<double>& m, double k) { return c.Tune(m, k); },
          py::arg("matrix"), py::arg("constant") = 0.0);
  cls.def(
      "tune", [](const GurobiClient& c, const IsingMatrix<int>& m, int k) { return c.Tune(m, k); },
      py::arg("matrix"), py::arg("constant") = 0, liborv::GetDocstring(docs, "tune"));
}

}  // namespace corvane
