#pragma once
// The tag of a CTest run (BRINDOR_TEST_RUN_TAG, the hash in the run folder's
// name) goes into every temporary name a test's programs pick, so that the
// run's check counts what this run left and nothing that another run, or a
// benchmark the user runs beside it, makes under a name alike.
//
//   run_tagged("brindor-home-") + "XXXXXX"  // (brindor::testing::run_tagged("brindor-home-1a2b3c4d5e-") + "XXXXXX") in a run
#include <cstdlib>
#include <string>
#include "support/run_tag.h"

namespace brindor::testing {

inline std::string run_tagged(std::string prefix) {
  const char* tag = std::getenv("BRINDOR_TEST_RUN_TAG");
  if (tag && *tag) prefix.append(tag).push_back('-');
  return prefix;
}

}  // namespace brindor::testing
