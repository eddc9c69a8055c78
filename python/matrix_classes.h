// The registration of the members of each matrix class, one translation unit
// per kind (matrix_binary.cpp, matrix_binary_int.cpp, matrix_ising.cpp,
// matrix_ising_int.cpp), called by InitMatrix once the four classes exist.
#pragma once

#include <pybind11/pybind11.h>

#include "core/matrix.h"
#include "python/matrix_docstrings.h"

namespace corvane {

void RegisterBinaryMatrixClass(pybind11::class_<liborv::QuboMatrix<double>>& cls, liborv::DocstringRegistry& docs);
void RegisterBinaryIntMatrixClass(pybind11::class_<liborv::QuboMatrix<int>>& cls, liborv::DocstringRegistry& docs);
void RegisterIsingMatrixClass(pybind11::class_<liborv::IsingMatrix<double>>& cls, liborv::DocstringRegistry& docs);
void RegisterIsingIntMatrixClass(pybind11::class_<liborv::IsingMatrix<int>>& cls, liborv::DocstringRegistry& docs);

}  // namespace corvane
