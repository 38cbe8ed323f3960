// The lighter engine chosen from a model catalog.
#include <gtest/gtest.h>

#include "dictation/guard_recovery.h"
#include "util/json.h"

namespace brindor::dictation::guard_recovery {
namespace {

using util::Json;

// One catalog and the choice expected from it. An empty expected means that no engine is offered;
// otherwise its values are, in order, the key, the display name, the family name where that is
// unambiguous (else the display name again) and the footprint.
struct Row {
  const char* name;
  const char* catalog;  // JSON
  const char* pinned;
  // Keys that may not be chosen even when they are installed and lighter.
  std::vector<std::string> exclude;
  std::optional<EngineCandidate> expected;
};

// The pinned engine sets the limit, and the smallest footprint below it among installed,
// non-excluded entries wins. With big at 6, mid at 3, small at 1.5 and tiny at 0.5, tiny is not
// installed, so small is chosen. Without a footprint for the pinned engine there is no limit and
// so no candidate, yet that engine need not be marked installed itself.
std::vector<Row> rows() {
  // Installed relatives decide the third value: two installed qwen3-asr engines share a family, so
  // Qwen3 ASR Small keeps its display name, while parakeet-a becomes Parakeet because parakeet-b
  // is not installed. A missing or non-string display name falls back to the key.
  return {
      {"no_footprint_for_the_pinned_engine",
       R"({"models":[{"key":"big","installed":true},{"key":"small","installed":true,"approx_ram_gb":1}]})", "big", {},
       std::nullopt},
      {"pinned_engine_not_listed", R"({"models":[{"key":"small","installed":true,"approx_ram_gb":1}]})", "big", {},
       std::nullopt},
      {"smallest_strictly_lighter_installed",
       R"({"models":[{"key":"big","approx_ram_gb":6},{"key":"mid","installed":true,"approx_ram_gb":3,"display_name":" Mid "},
                     {"key":"small","installed":true,"approx_ram_gb":1.5,"display_name":"Small One"},
                     {"key":"tiny","installed":false,"approx_ram_gb":0.5}]})",
       "big", {}, EngineCandidate{"small", "Small One", "Small One", 1.5}},
      {"equal_footprint_is_not_lighter",
       R"({"models":[{"key":"big","approx_ram_gb":6},{"key":"same","installed":true,"approx_ram_gb":6}]})", "big", {},
       std::nullopt},
      {"installed_must_be_exactly_true",
       R"({"models":[{"key":"big","approx_ram_gb":6},{"key":"a","installed":1,"approx_ram_gb":1},
                     {"key":"b","installed":"true","approx_ram_gb":1}]})",
       "big", {}, std::nullopt},
      {"excluded_keys_are_skipped",
       R"({"models":[{"key":"big","approx_ram_gb":6},{"key":"a","installed":true,"approx_ram_gb":1},
                     {"key":"b","installed":true,"approx_ram_gb":2}]})",
       "big", {"a"}, EngineCandidate{"b", "b", "b", 2}},
      {"tie_goes_to_the_first_listed",
       R"({"models":[{"key":"big","approx_ram_gb":6},{"key":"z","installed":true,"approx_ram_gb":2},
                     {"key":"a","installed":true,"approx_ram_gb":2}]})",
       "big", {}, EngineCandidate{"z", "z", "z", 2}},
      {"keys_are_trimmed_and_blank_keys_skipped",
       R"({"models":[{"key":" big ","approx_ram_gb":6},{"key":"  ","installed":true,"approx_ram_gb":1},
                     {"key":" s ","installed":true,"approx_ram_gb":2}]})",
       "big", {}, EngineCandidate{"s", "s", "s", 2}},
      {"unusable_footprints_are_skipped",
       R"({"models":[{"key":"big","approx_ram_gb":6},{"key":"neg","installed":true,"approx_ram_gb":-1},
                     {"key":"zero","installed":true,"approx_ram_gb":0},{"key":"text","installed":true,"approx_ram_gb":"1"},
                     {"key":"ok","installed":true,"approx_ram_gb":5}]})",
       "big", {}, EngineCandidate{"ok", "ok", "ok", 5}},
      {"family_name_when_alone_in_its_family",
       R"({"models":[{"key":"qwen3-asr-large","approx_ram_gb":8},
                     {"key":"parakeet-tdt","installed":true,"approx_ram_gb":2,"display_name":"Parakeet TDT 0.6B"}]})",
       "qwen3-asr-large", {}, EngineCandidate{"parakeet-tdt", "Parakeet TDT 0.6B", "Parakeet", 2}},
      {"display_name_when_the_family_is_ambiguous",
       R"({"models":[{"key":"qwen3-asr-large","installed":true,"approx_ram_gb":8},
                     {"key":"qwen3-asr-small","installed":true,"approx_ram_gb":2,"display_name":"Qwen3 ASR Small"}]})",
       "qwen3-asr-large", {}, EngineCandidate{"qwen3-asr-small", "Qwen3 ASR Small", "Qwen3 ASR Small", 2}},
      {"an_uninstalled_relative_leaves_the_family_name",
       R"({"models":[{"key":"big","approx_ram_gb":8},{"key":"parakeet-a","installed":true,"approx_ram_gb":2},
                     {"key":"parakeet-b","installed":false,"approx_ram_gb":3}]})",
       "big", {}, EngineCandidate{"parakeet-a", "parakeet-a", "Parakeet", 2}},
      {"wrong_shapes_answer_nothing", R"({"models":{"key":"big"}})", "big", {}, std::nullopt},
      {"entries_of_the_wrong_type_are_skipped",
       R"({"models":[3,null,{"key":7,"installed":true,"approx_ram_gb":1},{"key":"big","approx_ram_gb":6},
                     {"key":"s","installed":true,"approx_ram_gb":1,"display_name":5}]})",
       "big", {}, EngineCandidate{"s", "s", "s", 1}},
  };
}

// GoogleTest finds this through argument-dependent lookup, so it has to stay in Row's namespace;
// without it a failing parameter is printed as raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class FallbackCandidate : public ::testing::TestWithParam<Row> {};

TEST_P(FallbackCandidate, ChoosesAsTheCatalogSays) {
  const Row& row = GetParam();
  const Json catalog = Json::parse(row.catalog);
  // Compares whole optionals, so a row that expects nothing fails if a candidate comes back.
  EXPECT_EQ(fallback_candidate(catalog, row.pinned, row.exclude), row.expected);
}

// The row name becomes part of the test name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, FallbackCandidate, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RanksAgainst, OnlyAPositiveFiniteFootprintRanks) {
  // b has no footprint and c has zero, so neither ranks; d is huge but finite, and is found
  // although its key is stored with spaces around it.
  const Json catalog = Json::parse(
      R"({"models":[{"key":"a","approx_ram_gb":2},{"key":"b"},{"key":"c","approx_ram_gb":0},{"key":" d ","approx_ram_gb":1e308}]})");
  EXPECT_TRUE(ranks_against(catalog, "a"));
  EXPECT_FALSE(ranks_against(catalog, "b"));
  EXPECT_FALSE(ranks_against(catalog, "c"));
  EXPECT_TRUE(ranks_against(catalog, "d"));
  EXPECT_FALSE(ranks_against(catalog, "missing"));
  // A catalog that is an array or a plain string answers false instead of throwing.
  EXPECT_FALSE(ranks_against(Json::array(), "a"));
  EXPECT_FALSE(ranks_against(Json("text"), "a"));
}

}  // namespace
}  // namespace brindor::dictation::guard_recovery
