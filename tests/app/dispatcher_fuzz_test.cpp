// A mutation fuzz of the dispatcher over command names and payloads: every
// call must get exactly one reply and nothing may crash or hang. CI runs a
// short fixed-seed pass; BRINDOR_FUZZ_SECONDS=N runs longer with fresh seeds.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "app/app_context.h"
#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "platform/sim/sim_keychain.h"
#include "shell_fixture.h"
#include "support/temp_home.h"

namespace brindor::app::commands {
namespace {

using namespace std::chrono_literals;

// Builds one random value that can contain others. Arrays and objects are cases 6 and 7, and past
// depth 3 the draw is limited to six cases, so values at depth 4 are scalars and the recursion
// ends there.
util::Json random_json(std::mt19937_64& rng, int depth) {
  switch (rng() % (depth > 3 ? 6 : 8)) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    case 2: return static_cast<int64_t>(rng());
    case 3: return static_cast<uint64_t>(rng());
    // The exponent runs from -100 to 99 and the factor stays below 1000, so the result covers very
    // small and very large numbers but is always finite, as JSON requires.
    case 4: return std::ldexp(static_cast<double>(rng() % 1000), static_cast<int>(rng() % 200) - 100);
    case 5: {
      std::string s(rng() % 12, 'x');
      // Bytes below 128 keep the string valid UTF-8 while still allowing control characters and
      // embedded zeros.
      for (auto& c : s) c = static_cast<char>(rng() % 128);
      return s;
    }
    case 6: {
      util::Json a = util::Json::array();
      for (size_t i = rng() % 4; i > 0; --i) a.push_back(random_json(rng, depth + 1));
      return a;
    }
    default: {
      // Several of these are argument names that real commands use, so some payloads get past the
      // missing-key check and reach type decoding. A key drawn twice overwrites the first value.
      static const char* keys[] = {"value", "limit", "hold", "id", "sessionId", "enabled", "x", ""};
      util::Json o = util::Json::object();
      for (size_t i = rng() % 4; i > 0; --i) o[keys[rng() % 8]] = random_json(rng, depth + 1);
      return o;
    }
  }
}

// Picks evenly between a known name, one with a byte replaced, one with a byte appended, and up to
// 39 random bytes. known must not be empty, because its size is used as a divisor.
std::string random_name(std::mt19937_64& rng, const std::vector<std::string>& known) {
  std::string name = known[rng() % known.size()];
  switch (rng() % 4) {
    case 0: return name;
    case 1:
      if (!name.empty()) name[rng() % name.size()] = static_cast<char>(rng() % 256);
      return name;
    case 2: return name + static_cast<char>(rng() % 256);
    default: {
      std::string s(rng() % 40, 'a');
      for (auto& c : s) c = static_cast<char>(rng() % 256);
      return s;
    }
  }
}

TEST(DispatcherFuzz, EveryCallGetsOneReplyAndNothingCrashes) {
  testing::TempHome home;
  // Runs in a child so that a crash becomes a failed exit check. With no BRINDOR_FUZZ_SECONDS the
  // budget is zero and the loop ends after 3000 calls; with it, the loop needs both 3000 calls and
  // the deadline passed.
  EXPECT_EXIT(
      {
        core::paths::init(std::string(core::bundle::kDeveloperId));
        platform::sim::SimKeychain keychain;
        core::secrets::install_keychain(&keychain);
        std::shared_ptr<platform::Platform> platform = platform::Platform::make_sim();
        auto table = build_command_table({platform});
        std::vector<std::string> known;
        for (const auto* row : table->rows()) known.emplace_back(row->name);
        auto runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 2});
        auto ctx = std::make_shared<app::AppContext>();
        ctx->state = std::make_shared<core::state::AppState>();
        shell::Builder builder;
        builder.manage(ctx);
        builder.invoke_handler(std::make_shared<Dispatcher>(table, runtime));
        shell::test::RunningShell shell;
        shell.build(builder);
        shell.start();

        const char* env = std::getenv("BRINDOR_FUZZ_SECONDS");
        const auto budget = std::chrono::seconds(env ? std::atoi(env) : 0);
        const uint64_t seed = env ? std::random_device{}() : 20261221;
        std::mt19937_64 rng(seed);
        const auto deadline = std::chrono::steady_clock::now() + budget;
        int calls = 0;
        while (calls < 3000 || std::chrono::steady_clock::now() < deadline) {
          shell::InvokePayload payload = random_json(rng, 0);
          // About one call in ten swaps the JSON for 0 to 7 raw bytes, the other kind of payload
          // the dispatcher accepts.
          if (rng() % 10 == 0) payload = shell::RawBytes(rng() % 8, 7);
          auto reply = shell.handle().invoke("settings", random_name(rng, known), std::move(payload));
          // Waits with a limit before get(), which would block forever on a lost reply. Status 3
          // tells a hang apart from a crash.
          if (reply.wait_for(10s) != std::future_status::ready) std::exit(3);  // a hang
          (void)reply.get();
          ++calls;
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brindor::app::commands
