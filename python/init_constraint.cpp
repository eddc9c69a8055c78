// Registration of the constraint area: the enumeration of integer encodings,
// the four families of constraint classes, then the functions of the
// submodule `constraint`, each in the order Binary, BinaryInt, Ising,
// IsingInt (the order in which the functions' overloads are tried).
#include <string>

#include "core/range_poly.h"
#include "python/areas.h"
#include "python/constraint_registration.h"

namespace corvane {

namespace {

void RegisterIntegerEncodingMethod(py::module_& m) {
  using liborv::IntegerEncodingMethod;
  py::enum_<IntegerEncodingMethod>(m, "IntegerEncodingMethod")
      .value("Unary", IntegerEncodingMethod::Unary)
      .value("Binary", IntegerEncodingMethod::Binary)
      .value("InverseBinary", IntegerEncodingMethod::InverseBinary)
      .value("Linear", IntegerEncodingMethod::Linear)
      .value("InverseLinear", IntegerEncodingMethod::InverseLinear)
      .value("Default", IntegerEncodingMethod::Default)
      .export_values();
}

}  // namespace

void DeclareConstraint(py::module_& m, const char* base) {
  // The functions' `method` default is an enumeration member, made when they
  // are defined: the enumeration is made whole here.
  RegisterIntegerEncodingMethod(m);
  DeclareConstraintClasses<liborv::Binary, double>(m, (std::string("Binary") + base).c_str());
  DeclareConstraintClasses<liborv::Binary, int>(m, (std::string("BinaryInt") + base).c_str());
  DeclareConstraintClasses<liborv::Ising, double>(m, (std::string("Ising") + base).c_str());
  DeclareConstraintClasses<liborv::Ising, int>(m, (std::string("IsingInt") + base).c_str());
}

void InitConstraint(py::module_& m, py::module_& constraint, const char* base) {
  RegisterConstraintClasses<liborv::Binary, double>(m, (std::string("Binary") + base).c_str());
  RegisterConstraintClasses<liborv::Binary, int>(m, (std::string("BinaryInt") + base).c_str());
  RegisterConstraintClasses<liborv::Ising, double>(m, (std::string("Ising") + base).c_str());
  RegisterConstraintClasses<liborv::Ising, int>(m, (std::string("IsingInt") + base).c_str());
  RegisterConstraintFunctions<liborv::Binary, double>(constraint);
  RegisterConstraintFunctions<liborv::Binary, int>(constraint);
  RegisterConstraintFunctions<liborv::Ising, double>(constraint);
  RegisterConstraintFunctions<liborv::Ising, int>(constraint);
}

}  // namespace corvane
