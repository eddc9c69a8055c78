#include <gtest/gtest.h>

#include "python/version_guard.h"

using corvane::PythonVersionMatches;
using corvane::PythonVersionMismatchMessage;

TEST(VersionGuard, AcceptsTheCompiledReleaseWithAnySuffix) {
  for (const char* v : {"3.11.0", "3.11.7 (main, Oct 27 2026) [GCC 12.2.0]", "3.11", "3.11+", "3.11rc1"}) {
    EXPECT_TRUE(PythonVersionMatches("3.11", v)) << v;
  }
}

TEST(VersionGuard, RefusesOtherReleases) {
  for (const char* v : {"3.110", "3.1", "3.10.2", "3.12.1", "2.7.18", ""}) {
    EXPECT_FALSE(PythonVersionMatches("3.11", v)) << v;
  }
}

TEST(VersionGuard, MessageNamesBothVersions) {
  EXPECT_EQ(PythonVersionMismatchMessage("3.11", "3.12.1 (main)"),
            "Python version mismatch: module was compiled for Python 3.11, but the interpreter version is "
            "incompatible: 3.12.1 (main).");
}
