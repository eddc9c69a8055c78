// Run-time loading of the Gurobi shared library. The first successful load
// opens the library for the rest of the process and fills the entry-point
// table (gurobi_api.h); until then every call makes a complete new attempt:
// the caller's paths first, then the default candidates, GUROBI_HOME read
// again each time. Nothing here raises for a missing library; the outcome is
// reported as a value.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "client/gurobi/gurobi_api.h"

namespace liborv::client {

// Alternative 0: "Found the Gurobi library in '<path>'."; alternative 1: the
// failure text of the last attempt (empty before the first attempt).
struct GurobiLibraryLoaded {
  std::string text;
};
struct GurobiLibraryNotLoaded {
  std::string text;
};
using GurobiLoadStatus = std::variant<GurobiLibraryLoaded, GurobiLibraryNotLoaded>;

// Frees an environment with the table's GRBfreeenv.
struct GurobiEnvDeleter {
  void operator()(GRBenv* env) const noexcept;
};
using GurobiEnvHolder = std::unique_ptr<GRBenv, GurobiEnvDeleter>;

// Alternative 0: a new environment owned by the caller; alternative 1: why
// none could be made.
using GurobiEnvResult = std::variant<GurobiEnvHolder, std::string>;

// The candidate library versions, newest first; the file of a version carries
// its first two characters (libgurobi95.so for "951" and "950").
inline constexpr const char* kGurobiCandidateVersions[] = {"951", "950", "912", "911", "910",
                                                           "903", "902", "811", "801", "752"};

// Items joined by `separator`; empty for an empty list.
std::string JoinStrings(const std::vector<std::string>& items, const std::string& separator);

// The pieces concatenated in order.
template <class... Pieces>
std::string ConcatStrings(const Pieces&... pieces) {
  std::string out;
  (out.append(pieces), ...);
  return out;
}

// The default candidates: with GUROBI_HOME present (an empty value counts),
// H/lib/libgurobiDD.so and H/lib64/libgurobiDD.so for every version; then, for
// every version, the four install directories under /opt. 40 entries without
// GUROBI_HOME, 60 with it, repetitions kept.
std::vector<std::string> DefaultGurobiLibraryPaths();

// Opens the first path of `paths` followed by the default candidates that
// dlopen (RTLD_NOW) accepts and fills the table from it; once that has
// succeeded, later calls return the stored outcome at once and touch no file.
// Serialised by a process-wide mutex; callable from any thread.
GurobiLoadStatus LoadGurobiDynamicLibrary(std::vector<std::string> paths);

// Loads (with no paths of its own) and creates an environment with
// GRBloadenv. An environment that Gurobi hands back with a failure code is
// freed here after its error text has been read.
GurobiEnvResult CreateGurobiEnvironment();

// Whether the library is loaded and an environment can be created; the
// environment made for the test is freed.
bool ProbeGurobiEnvironment();

}  // namespace liborv::client
