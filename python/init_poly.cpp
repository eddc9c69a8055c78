// Registration of the polynomial classes and the module functions over them.
#include <string>

#include "core/poly.h"
#include "python/areas.h"
#include "python/class_objects.h"
#include "python/poly_registration.h"

namespace corvane {

// Registers the four types with no members yet, so a signature generated later can name any of
// them, whichever class is filled first. With a base of "Poly", the int Ising class becomes
// "IsingIntPoly".
void DeclarePoly(py::module_& m, const char* base) {
  py::class_<liborv::Poly<liborv::Binary, double>>(m, (std::string("Binary") + base).c_str());
  py::class_<liborv::Poly<liborv::Binary, int>>(m, (std::string("BinaryInt") + base).c_str());
  py::class_<liborv::Poly<liborv::Ising, double>>(m, (std::string("Ising") + base).c_str());
  py::class_<liborv::Poly<liborv::Ising, int>>(m, (std::string("IsingInt") + base).c_str());
}

void InitPoly(py::module_& m, const char* base) {
  // The name is a temporary string that dies at the end of the statement, so the pointer is valid
  // only during the call.
  RegisterPolyClass<liborv::Binary, double>(m, (std::string("Binary") + base).c_str());
  RegisterPolyClass<liborv::Binary, int>(m, (std::string("BinaryInt") + base).c_str());
  RegisterPolyClass<liborv::Ising, double>(m, (std::string("Ising") + base).c_str());
  RegisterPolyClass<liborv::Ising, int>(m, (std::string("IsingInt") + base).c_str());
  RegisterPolyFunctions(m);
}

}  // namespace corvane
