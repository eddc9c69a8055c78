// The registration function of every area of the module, called once each by
// the module body in a fixed order (see module.cpp). Signatures shown in
// docstrings are fixed at registration, so a class must be registered before
// any function that names it.
#pragma once

#include <pybind11/pybind11.h>

namespace corvane {

namespace py = pybind11;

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
