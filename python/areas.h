// The registration function of every area of the module, called once each by
// the module body in a fixed order (see module.cpp). Signatures shown in
// docstrings are fixed when a member is defined, so the module body first
// calls the Declare step of every model area, which makes that area's class
// objects (and whole enumerations) and defines no other member; the Init
// steps then define the members, fetching their classes with ClassOf
// (python/class_objects.h). Client areas make their class objects at their
// own start: only their own members name them.
#pragma once

#include <pybind11/pybind11.h>

namespace corvane {

namespace py = pybind11;

void DeclarePoly(py::module_& m, const char* base);
void DeclareConstraint(py::module_& m, const char* base);
void DeclareQuadraticModel(py::module_& m, const char* base);
void DeclareSolver(py::module_& m, const char* base);
void DeclareMatrix(py::module_& m, const char* base);
void DeclareArray(py::module_& m, const char* base);

void InitPoly(py::module_& m, const char* base);
void InitConstraint(py::module_& m, py::module_& constraint, const char* base);
void InitQuadraticModel(py::module_& m, const char* base);
void InitSolver(py::module_& m, const char* base);
void InitMatrix(py::module_& m, const char* base);
void InitArray(py::module_& m, py::module_& constraint, const char* base);
void InitVeltrineClient(py::module_& client, const char* base);
void InitFujitsuDAClients(py::module_& client, const char* prefix, const char* suffix);
void InitFujitsuDA3Client(py::module_& client, const char* prefix, const char* suffix);
void InitToshibaClient(py::module_& client, const char* base);
void InitHitachiClient(py::module_& client, const char* base);
void InitExternalProcessClient(py::module_& client, const char* base);
void InitDWaveSamplerClient(py::module_& ocean, const char* base);
void InitLeapHybridSamplerClient(py::module_& ocean, const char* base);
void InitABSClient(py::module_& client, const char* base);
void InitGurobiClient(py::module_& client, const char* base);

}  // namespace corvane
