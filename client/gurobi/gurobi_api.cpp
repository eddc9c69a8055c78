#include "client/gurobi/gurobi_api.h"

#include <dlfcn.h>

#include <array>

namespace liborv::client {

constinit GurobiApi gurobi_api{};

namespace {

constexpr const char* kEntryPointNames[] = {
#define CORVANE_GUROBI_NAME(name) #name,
    CORVANE_GUROBI_ENTRY_POINTS(CORVANE_GUROBI_NAME)
#undef CORVANE_GUROBI_NAME
};

template <class F>
void ResolveEntryPoint(void* handle, GurobiSlot<F>& slot, const char* name) {
  // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
  slot.Assign(reinterpret_cast<typename GurobiSlot<F>::Pointer>(dlsym(handle, name)));
}

}  // namespace

std::size_t GurobiEntryPointCount() { return std::size(kEntryPointNames); }

const char* GurobiEntryPointName(std::size_t position) {
  return position < std::size(kEntryPointNames) ? kEntryPointNames[position] : nullptr;
}

void ResolveGurobiEntryPoints(void* library_handle) {
#define CORVANE_GUROBI_RESOLVE(name) ResolveEntryPoint(library_handle, gurobi_api.name, #name);
  CORVANE_GUROBI_ENTRY_POINTS(CORVANE_GUROBI_RESOLVE)
#undef CORVANE_GUROBI_RESOLVE
}

}  // namespace liborv::client
