#ifndef TESTS_COMMON_REQUIRED_INPUT_H
#define TESTS_COMMON_REQUIRED_INPUT_H

// Tests whose inputs live outside the repository (the real-ROOT reference
// files beside it, the JSROOT reader installed by npm) skip when an input is
// absent, saying which and why. When the test command runs strictly
// (environment OM_REQUIRE_INPUTS=1, which CI sets) every input must be
// present: a missing one fails the test instead of skipping it.

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace requiredinput {

inline bool strict() {
  const char* value = std::getenv("OM_REQUIRE_INPUTS");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace requiredinput

/// Returns from the test (skipped, or failed when strict) unless `available`;
/// `why` streams what is missing.
#define OM_REQUIRE_INPUT(available, why)                                              \
  do {                                                                                \
    if (!(available)) {                                                               \
      if (requiredinput::strict()) GTEST_FAIL() << "required input missing: " << why; \
      GTEST_SKIP() << "SKIPPED: " << why;                                             \
    }                                                                                 \
  } while (0)

#endif
