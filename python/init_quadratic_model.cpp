// Registration of the quadratic model area: the enumeration of the
// quadratization methods and the four model classes (made first), then the
// models' members.
#include <string>

#include "core/quadratic_model.h"
#include "core/quadratizer.h"
#include "python/areas.h"
#include "python/quadratic_model_registration.h"

namespace corvane {

void DeclareQuadraticModel(py::module_& m, const char* base) {
  using liborv::QuadratizationMethod;
  // Scoped and not arithmetic; the members stay attributes of the enumeration.
  // Value 4 has no name of its own: QuadratizationMethod(4) makes it.
  py::enum_<QuadratizationMethod>(m, "QuadratizationMethod")
      .value("ISHIKAWA", QuadratizationMethod::ISHIKAWA)
      .value("ISHIKAWA_KZFD", QuadratizationMethod::ISHIKAWA_KZFD)
      .value("SUBSTITUTION", QuadratizationMethod::SUBSTITUTION)
      .value("SUBSTITUTION_KZFD", QuadratizationMethod::SUBSTITUTION_KZFD)
      .value("DEFAULT", QuadratizationMethod::DEFAULT);
  const std::string suffix(base);
  py::class_<liborv::QuadraticModel<liborv::Binary, double, double, double>>(m, ("Binary" + suffix).c_str());
  py::class_<liborv::QuadraticModel<liborv::Binary, int, int, int>>(m, ("BinaryInt" + suffix).c_str());
  py::class_<liborv::QuadraticModel<liborv::Ising, double, double, double>>(m, ("Ising" + suffix).c_str());
  py::class_<liborv::QuadraticModel<liborv::Ising, int, int, int>>(m, ("IsingInt" + suffix).c_str());
}

void InitQuadraticModel(py::module_& m, const char* base) {
  liborv::DocstringRegistry docs = MakeQuadraticModelDocstrings();
  const std::string suffix(base);
  RegisterQuadraticModelClass<liborv::Binary, double>(m, ("Binary" + suffix).c_str(), docs);
  RegisterQuadraticModelClass<liborv::Binary, int>(m, ("BinaryInt" + suffix).c_str(), docs);
  RegisterQuadraticModelClass<liborv::Ising, double>(m, ("Ising" + suffix).c_str(), docs);
  RegisterQuadraticModelClass<liborv::Ising, int>(m, ("IsingInt" + suffix).c_str(), docs);
}

}  // namespace corvane
