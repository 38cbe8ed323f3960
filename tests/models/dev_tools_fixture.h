#pragma once
// The developer build (fixed once for this test program) with a temporary HOME.
#include <gtest/gtest.h>

#include <optional>

#include "core/bundle.h"
#include "core/paths.h"
#include "support/temp_home.h"

namespace brindor::models::testing {

class DevBuildTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { core::paths::init(std::string(core::bundle::kDeveloperId)); }
  brindor::testing::TempHome home;
};

}  // namespace brindor::models::testing
