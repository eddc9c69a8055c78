/*
 * Finds and opens the Gurobi shared library at run time and creates environments from it. One
 * process-wide state, guarded by a mutex, holds the outcome and the library handle; a success is
 * final, while a failure is replaced by the outcome of the next attempt. Creating an environment
 * runs the load first, because the entry-point table is filled there, and the probe is a creation
 * whose environment is dropped at once.
 */
#include "client/gurobi/gurobi_loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace liborv::client {

namespace {

// The opened library, closed when the process exits.
struct LoadedGurobiLibrary {
  void* handle = nullptr;
  // Once the library is closed the table's pointers into it are dead, so no Gurobi call may
  // follow.
  ~LoadedGurobiLibrary() {
    if (handle != nullptr) dlclose(handle);
  }
};

struct LoaderState {
  std::mutex mutex;
  // Starts as alternative 1 with an empty text, so the first call does not take the early return.
  GurobiLoadStatus status{GurobiLibraryNotLoaded{}};
  LoadedGurobiLibrary library;
};

LoaderState& State() {
  static LoaderState state;
  return state;
}

}  // namespace

void GurobiEnvDeleter::operator()(GRBenv* env) const noexcept {
  if (env == nullptr || !gurobi_api.GRBfreeenv) return;
  gurobi_api.GRBfreeenv(env);
}

std::string JoinStrings(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += separator;
    out += items[i];
  }
  return out;
}

std::vector<std::string> DefaultGurobiLibraryPaths() {
  std::vector<std::string> paths;
  // Read anew on every call, so a value set after a failed attempt counts.
  if (const char* home = std::getenv("GUROBI_HOME")) {
    const std::string h = home;
    for (const char* v : kGurobiCandidateVersions) {
      // "951" and "950" both give "95", so the same file is listed twice under GUROBI_HOME.
      const std::string d(v, 2);
      paths.push_back(ConcatStrings(h, "/lib/libgurobi", d, ".so"));
      paths.push_back(ConcatStrings(h, "/lib64/libgurobi", d, ".so"));
    }
  }
  for (const char* v : kGurobiCandidateVersions) {
    const std::string version = v;
    const std::string d(v, 2);
    paths.push_back(ConcatStrings(std::string("/opt/gurobi"), version, "/linux64/lib/libgurobi", d, ".so"));
    paths.push_back(ConcatStrings(std::string("/opt/gurobi"), version, "/linux64/lib64/libgurobi", d, ".so"));
    paths.push_back(ConcatStrings(std::string("/opt/gurobi/linux64/lib/libgurobi"), d, ".so"));
    paths.push_back(ConcatStrings(std::string("/opt/gurobi/linux64/lib64/libgurobi"), d, ".so"));
  }
  return paths;
}

GurobiLoadStatus LoadGurobiDynamicLibrary(std::vector<std::string> paths) {
  LoaderState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.status.index() == 0) return state.status;
  std::vector<std::string> candidates = DefaultGurobiLibraryPaths();
  paths.insert(paths.end(), std::make_move_iterator(candidates.begin()), std::make_move_iterator(candidates.end()));
  for (const std::string& path : paths) {
    // RTLD_NOW resolves the library's undefined symbols at once, so one with missing dependencies
    // is passed over here instead of failing at a later call. The handle overwritten is null,
    // since a success returns before another attempt.
    state.library.handle = dlopen(path.c_str(), RTLD_NOW);
    if (state.library.handle == nullptr) continue;
    ResolveGurobiEntryPoints(state.library.handle);
    state.status = GurobiLibraryLoaded{"Found the Gurobi library in '" + path + "'."};
    return state.status;
  }
  state.status = GurobiLibraryNotLoaded{
      "Could not find the Gurobi shared library. Looked in: [" + JoinStrings(paths, ", ") +
      "]. If you know where it is, pass the full path to 'LoadGurobiDynamicLibrary()'."};
  return state.status;
}

GurobiEnvResult CreateGurobiEnvironment() {
  GurobiLoadStatus status = LoadGurobiDynamicLibrary({});
  // status is a local copy, so moving its text out leaves the stored outcome intact.
  if (auto* failure = std::get_if<GurobiLibraryNotLoaded>(&status)) return std::move(failure->text);
  GRBenv* raw = nullptr;
  const int code = gurobi_api.GRBloadenv(&raw, nullptr);
  // Gurobi may hand back an environment even when it fails, only to carry the
  // error text; it is freed here either way once the text is read.
  GurobiEnvHolder env(raw);
  // Returning env moves the holder into alternative 0, and ownership passes to the caller.
  if (code == 0 && env) return env;
  std::string reason = "Found the Gurobi shared library, but could not create a Gurobi environment: ";
  // The text is reached through the environment, so it is copied into reason before env is
  // destroyed on return. Without a text the code stands in: a null environment with code 0 reads
  // "error code 0".
  const char* message = env && gurobi_api.GRBgeterrormsg ? gurobi_api.GRBgeterrormsg(env.get()) : nullptr;
  reason += message != nullptr ? message : "error code " + std::to_string(code);
  return reason;
}

bool ProbeGurobiEnvironment() {
  GurobiEnvResult result = CreateGurobiEnvironment();
  auto* env = std::get_if<GurobiEnvHolder>(&result);
  return env != nullptr && *env != nullptr;
}

}  // namespace liborv::client
