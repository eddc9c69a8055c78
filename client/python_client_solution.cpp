#include "client/python_client_solution.h"

#include <pybind11/stl.h>

#include "python/lifetime.h"

namespace liborv::client {

namespace py = pybind11;

namespace {

// Registration runs once, at import, under the interpreter lock.
int g_client_registrations = 0;

}  // namespace

void RegisterClientSolution(py::class_<ClientSolution<double>>& cls, DocstringRegistry& table) {
  cls.def_property_readonly(
         "values", [](const ClientSolution<double>& s) -> const std::vector<int>& { return s.values; },
         GetDocstring(table, "values"))
      .def_property_readonly(
          "energy", [](const ClientSolution<double>& s) { return s.energy; }, GetDocstring(table, "energy"))
      .def_property_readonly(
          "frequency", [](const ClientSolution<double>& s) { return s.frequency; }, GetDocstring(table, "frequency"));
}

bool RegisterClientSolutionOnce(py::module_& client, DocstringRegistry& table, const char* class_doc) {
  if (g_client_registrations++ != 0) return false;
  py::class_<ClientSolution<double>> cls(client, "ClientSolution", corvane::Collectable<ClientSolution<double>>());
  if (class_doc) cls.attr("__doc__") = class_doc;
  RegisterClientSolution(cls, table);
  return true;
}

}  // namespace liborv::client
