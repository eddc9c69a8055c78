// Members of BinaryIntMatrix.
#include "python/matrix_bind.h"
#include "python/matrix_classes.h"

namespace corvane {

// Instantiates the shared registration template for int coefficients, where in-place operations
// with real operands raise "not implemented".
void RegisterBinaryIntMatrixClass(pybind11::class_<liborv::QuboMatrix<int>>& cls, liborv::DocstringRegistry& docs) {
  matrix_bind::RegisterMatrixClass(cls, docs);
}

}  // namespace corvane
