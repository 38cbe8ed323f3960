/*
 * Checks the environment list that a sidecar is started with, as derived from the saved settings
 * and a few facts about the machine and the build. The table test edits default settings and facts
 * through a case's setup, builds the list and compares it entry by entry in order, along with the
 * warning logged on a fallback. The remaining tests pin a model onto a finished list, build one
 * from the settings file in a temporary home, and check how memory is rounded to the figure the
 * list carries.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>

#include "core/paths.h"
#include "core/secrets.h"
#include "inference/sidecar_env.h"
#include "platform/sim/sim_system_facts.h"
#include "sidecar_fixture.h"
#include "support/temp_home.h"

namespace brindor::inference {
namespace {

using ::testing::ElementsAreArray;

constexpr uint64_t kGiB = uint64_t{1} << 30;

// Fixed facts make the expected lists constant: the paths below start with /data, and 16 is the
// memory figure in the developer case.
EnvFacts facts_for(std::string bundle_id) {
  EnvFacts f;
  f.bundle_id = std::move(bundle_id);
  f.data_dir = "/data";
  f.ram_gb = 16;
  return f;
}

// The entries that follow backend and tier under default settings. Their order counts, as the
// lists are compared element by element.
EnvList defaults_tail() {
  return {{"MERLOW_MODELS_DIR", "/data/models"}, {"MERLOW_BIASING_PATH", "/data/vocab.json"}, {"MERLOW_KEEP_HISTORY", "1"},
          {"MERLOW_KEEPWARM", "plugged"}};
}

EnvList concat(EnvList head, const EnvList& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// One row of the table. setup changes the default settings and facts in place before the list is
// built, so a row states only what differs.
struct EnvCase {
  std::string name;
  std::string bundle_id;
  std::function<void(core::secrets::Secrets&, EnvFacts&)> setup;
  EnvList expected;
  // Part of the line is enough, since it is looked up as a substring.
  std::string warning;  // the fallback line expected, empty for none
};

class EnvTable : public ::testing::TestWithParam<EnvCase> {};

TEST_P(EnvTable, BuildsTheListInOrderFromTheSettings) {
  const auto& c = GetParam();
  // Must exist before the list is built, or the fallback line would be missed.
  test::LogCapture log;
  core::secrets::Secrets doc;
  EnvFacts facts = facts_for(c.bundle_id);
  c.setup(doc, facts);

  EXPECT_THAT(build_inference_env_from(doc, facts), ElementsAreArray(c.expected));
  if (c.warning.empty()) {
    // Looks for the wording shared by the fallback lines, whatever values they carry.
    EXPECT_EQ(log.count("selected but not reachable here"), 0u) << log.dump();
  } else {
    EXPECT_EQ(log.count(c.warning), 1u) << log.dump();
  }
  // An empty or all-space key is left out of this check, because such a needle could match
  // ordinary log text and fail without a leak.
  if (!doc.cohere.api_key.empty() && doc.cohere.api_key.find_first_not_of(' ') != std::string::npos) {
    EXPECT_FALSE(log.contains(doc.cohere.api_key)) << "the cloud key reached the log";
  }
}

// The bundle id alone decides whether the cloud engine and the developer extras are open to a
// case.
const std::string kProd = "io.brindor";
const std::string kDev = "io.brindor.dev";

INSTANTIATE_TEST_SUITE_P(
    Settings, EnvTable,
    ::testing::Values(
        EnvCase{"defaults", kProd, [](core::secrets::Secrets&, EnvFacts&) {},
                concat({{"MERLOW_BACKEND", "mlx_local"}, {"MERLOW_MLX_TIER", "balanced"}}, defaults_tail()), ""},
        EnvCase{"production_refuses_the_cloud_engine", kProd,
                [](core::secrets::Secrets& d, EnvFacts&) {
                  // A key is present here, yet the production id rules the engine out. The list
                  // then equals the default one, so the key is not handed to the sidecar either.
                  d.backend.selected = "cohere_api";
                  d.cohere.api_key = "sk-live-123";
                },
                concat({{"MERLOW_BACKEND", "mlx_local"}, {"MERLOW_MLX_TIER", "balanced"}}, defaults_tail()),
                "inference: cohere_api selected but not reachable here (key_present=true, cloud_allowed=false); "
                "falling back to mlx_local"},
        EnvCase{"developer_with_a_blank_key_falls_back", kDev,
                [](core::secrets::Secrets& d, EnvFacts&) {
                  d.backend.selected = "cohere_api";
                  // Only spaces count as no key, so the warning says key_present=false although
                  // the field is not empty.
                  d.cohere.api_key = "   ";
                },
                concat({{"MERLOW_BACKEND", "mlx_local"}, {"MERLOW_MLX_TIER", "balanced"}}, defaults_tail()),
                "(key_present=false, cloud_allowed=true)"},
        EnvCase{"developer_key_is_passed_exactly_as_saved", kDev,
                [](core::secrets::Secrets& d, EnvFacts&) {
                  d.backend.selected = "cohere_api";
                  // The outer spaces survive: blanks matter when deciding whether there is a key,
                  // but the value itself is not trimmed. The key comes first in the list.
                  d.cohere.api_key = "  sk-dev-9  ";
                },
                concat({{"COHERE_API_KEY", "  sk-dev-9  "}, {"MERLOW_BACKEND", "cohere_api"}, {"MERLOW_MLX_TIER", "balanced"}},
                       defaults_tail()),
                ""},
        EnvCase{"model_packs_history_and_keep_warm", kProd,
                [](core::secrets::Secrets& d, EnvFacts&) {
                  // The switches are written in different ways. Turning history off yields an
                  // explicit "0", turning keep-warm off drops its entry, and the packs are joined
                  // with a comma in their saved order at the end. A chosen model goes between the
                  // tier and the models folder.
                  d.model.tier = "fast";
                  d.model.key = "parakeet-small";
                  d.vocab.enabled_packs = {"medical", "legal"};
                  d.privacy.keep_history = false;
                  d.inference.keep_warm_plugged = false;
                },
                {{"MERLOW_BACKEND", "mlx_local"},
                 {"MERLOW_MLX_TIER", "fast"},
                 {"MERLOW_MODEL_KEY", "parakeet-small"},
                 {"MERLOW_MODELS_DIR", "/data/models"},
                 {"MERLOW_BIASING_PATH", "/data/vocab.json"},
                 {"MERLOW_KEEP_HISTORY", "0"},
                 {"MERLOW_VOCAB_PACKS", "medical,legal"}},
                ""},
        EnvCase{"developer_extras", kDev,
                [](core::secrets::Secrets& d, EnvFacts& f) {
                  // Two independent extras, added after the default entries in this order.
                  d.vocab.rivozuv_enabled = true;
                  f.test_endpoints_set = true;
                },
                concat(concat({{"MERLOW_BACKEND", "mlx_local"}, {"MERLOW_MLX_TIER", "balanced"}}, defaults_tail()),
                       {{"MERLOW_RIVOZUV_RAM_GB", "16"}, {"MERLOW_TEST_ENDPOINTS", "1"}}),
                ""},
        EnvCase{"developer_extras_need_a_developer_build", kProd,
                [](core::secrets::Secrets& d, EnvFacts& f) {
                  // The same settings as in the case above, but under the production id they
                  // change nothing.
                  d.vocab.rivozuv_enabled = true;
                  f.test_endpoints_set = true;
                },
                concat({{"MERLOW_BACKEND", "mlx_local"}, {"MERLOW_MLX_TIER", "balanced"}}, defaults_tail()), ""},
        EnvCase{"unknown_memory_leaves_the_memory_out", kDev,
                [](core::secrets::Secrets& d, EnvFacts& f) {
                  d.vocab.rivozuv_enabled = true;
                  // Zero means the memory is unknown, as the last test in this file shows. The
                  // entry is left out then, rather than sent as "0".
                  f.ram_gb = 0;
                },
                concat({{"MERLOW_BACKEND", "mlx_local"}, {"MERLOW_MLX_TIER", "balanced"}}, defaults_tail()), ""}),
    [](const auto& info) { return info.param.name; });

// The base list selects the cloud engine and another model, so both entries have to be replaced
// and not merely added.
TEST(EnvWithModel, PinsTheModelAndTheOnDeviceBackendLast) {
  core::secrets::Secrets doc;
  doc.backend.selected = "cohere_api";
  doc.cohere.api_key = "sk-dev-9";
  doc.model.key = "parakeet-small";
  const EnvList base = build_inference_env_from(doc, facts_for(kDev));

  const EnvList pinned = with_model(base, std::string("qwen3-asr-1"));
  // Guards the index below: size() is unsigned, and size() - 2 on a shorter list would wrap to a
  // huge number.
  ASSERT_GE(pinned.size(), 3u);
  // Pinning touches just the model and the backend; the cloud key stays in the list although the
  // backend is now local.
  EXPECT_EQ(pinned.front(), (std::pair<std::string, std::string>{"COHERE_API_KEY", "sk-dev-9"}));
  EXPECT_EQ(pinned[pinned.size() - 2], (std::pair<std::string, std::string>{"MERLOW_MODEL_KEY", "qwen3-asr-1"}));
  EXPECT_EQ(pinned.back(), (std::pair<std::string, std::string>{"MERLOW_BACKEND", "mlx_local"}));
  EXPECT_EQ(std::count_if(pinned.begin(), pinned.end(), [](const auto& p) { return p.first == "MERLOW_BACKEND"; }), 1);
  EXPECT_EQ(std::count_if(pinned.begin(), pinned.end(), [](const auto& p) { return p.first == "MERLOW_MODEL_KEY"; }), 1);
  // The old model and backend entries are removed and two new ones appended: 8 - 2 + 2 = 8.
  EXPECT_EQ(pinned.size(), base.size());

  // Without a model the list comes back unchanged, the cloud backend included.
  EXPECT_EQ(with_model(base, std::nullopt), base);
}

TEST(EnvFromTheSettingsFile, ReadsTheFileAnewAndPointsIntoTheDataFolder) {
  test::init_paths_once();
  // Has to exist before the first read and the update, so that both work on a settings file in the
  // temporary home.
  brindor::testing::TempHome home;
  platform::sim::SimSystemFacts facts;
  auto before = build_inference_env(facts);
  EXPECT_THAT(before, ::testing::Contains(std::pair<std::string, std::string>{"MERLOW_KEEP_HISTORY", "1"}));

  ASSERT_TRUE(core::secrets::update([](core::secrets::Secrets& d) -> core::secrets::ChangeResult {
                d.privacy.keep_history = false;
                return {};
              }).has_value());
  // Built by the same call with the same facts, so the changed value can only come from reading
  // the settings again.
  auto after = build_inference_env(facts);
  EXPECT_THAT(after, ::testing::Contains(std::pair<std::string, std::string>{"MERLOW_KEEP_HISTORY", "0"}));
  EXPECT_THAT(after, ::testing::Contains(std::pair<std::string, std::string>{
                         "MERLOW_BIASING_PATH", (core::paths::app_data_dir() / "vocab.json").string()}));
  // Confirms that the data folder really lies in the temporary home and the test did not touch the
  // user's own settings.
  EXPECT_TRUE((core::paths::app_data_dir() / "vocab.json").string().starts_with(home.path().string()));
}

TEST(SystemRam, WholeGibibytesRemainderDropped) {
  struct Case {
    std::optional<uint64_t> bytes;
    uint64_t gb;
  };
  // Division rounds down: 24.5 GiB gives 24, and one byte short of 1 GiB gives 0. An unreadable
  // size gives 0 as well, so both count as unknown.
  for (const Case& c : {Case{16 * kGiB, 16}, Case{24 * kGiB + kGiB / 2, 24}, Case{kGiB - 1, 0}, Case{std::nullopt, 0}}) {
    platform::sim::SimSystemFacts facts;
    platform::sim::SimSystemFacts::Values v;
    v.memory_bytes = c.bytes;
    facts.set(v);
    EXPECT_EQ(system_ram_gb(facts), c.gb) << (c.bytes ? *c.bytes : 0);
  }
}

}  // namespace
}  // namespace brindor::inference
