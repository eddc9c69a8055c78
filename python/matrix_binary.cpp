// Members of BinaryMatrix.
#include "python/matrix_bind.h"
#include "python/matrix_classes.h"

namespace corvane {

// Instantiates the shared registration template for double coefficients, where in-place real
// operands work but floor division raises.
void RegisterBinaryMatrixClass(pybind11::class_<liborv::QuboMatrix<double>>& cls, liborv::DocstringRegistry& docs) {
  matrix_bind::RegisterMatrixClass(cls, docs);
}

}  // namespace corvane
