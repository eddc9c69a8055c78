// Members of IsingIntMatrix.
#include "python/matrix_bind.h"
#include "python/matrix_classes.h"

namespace corvane {

// Registers the int-coefficient Ising matrix through the same matrix_bind::RegisterMatrixClass
// call, with cls carrying the type.
void RegisterIsingIntMatrixClass(pybind11::class_<liborv::IsingMatrix<int>>& cls, liborv::DocstringRegistry& docs) {
  matrix_bind::RegisterMatrixClass(cls, docs);
}

}  // namespace corvane
