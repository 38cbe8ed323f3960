/*
 * Registers a global gtest environment that, before the first test, notes whether a capture format
 * exists, then sets the build identity and clears the fake input variables.
 */
#include "audio_test_env.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "audio/audio_controller.h"
#include "audio/fake_source.h"
#include "core/bundle.h"
#include "core/paths.h"

namespace brindor::audio::testing {

namespace {

bool g_format_empty = false;

class AudioEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    g_format_empty = !last_capture_format().has_value();
    core::paths::init(std::string(core::bundle::kDeveloperId));
    ::unsetenv(std::string(kFakeInputWavVar).c_str());
    ::unsetenv(std::string(kFakeInputChunkMsVar).c_str());
  }
};

// gtest takes ownership of the environment and deletes it, so nothing here may free it.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new AudioEnvironment);

}  // namespace

bool format_was_empty_at_start() { return g_format_empty; }

}  // namespace brindor::audio::testing
