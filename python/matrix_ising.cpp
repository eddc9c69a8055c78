// Members of IsingMatrix.
#include "python/matrix_bind.h"
#include "python/matrix_classes.h"

namespace corvane {

// Registers the members of the double-coefficient Ising matrix by forwarding to
// matrix_bind::RegisterMatrixClass with its docstrings.
void RegisterIsingMatrixClass(pybind11::class_<liborv::IsingMatrix<double>>& cls, liborv::DocstringRegistry& docs) {
  matrix_bind::RegisterMatrixClass(cls, docs);
}

}  // namespace corvane
