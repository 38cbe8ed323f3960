/*
 * Pins down which texts the JSON readers accept and how the typed getters tell numbers apart. The
 * strict parsers refuse the whole input over a repeated key or trailing text, while parse_prefix
 * reads one value from the start and ignores what follows. Both acceptance tests run over a table
 * of cases.
 */
#include <gtest/gtest.h>

#include "util/json.h"

namespace brindor::util {
namespace {

TEST(ParseStrict, RefusesWhatTheLenientReaderAccepts) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a":1})", true},
      {R"({"a":1,"a":2})", false},
      {R"({"o":{"k":1},"p":{"k":2}})", true},   // same key in sibling objects
      {R"({"o":{"k":1,"k":1}})", false},         // nested duplicate
      {R"([{"k":1},{"k":2}])", true},
      {R"({"a":1} x)", false},
      {R"({"a":)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_strict(c.text).has_value(), c.ok) << c.text;
  // The error must name the repeated key, in its quotes.
  EXPECT_NE(parse_strict(R"({"a":1,"a":2})").error().message.find("\"a\""), std::string::npos);
}

TEST(ParseStrict, KeepsIntegersApartFromFloats) {
  // A number's spelling decides its type: 1.0 and 1e0 equal one but are floats, so get_int refuses
  // them. big is 2^64 - 1, which fits get_uint and is out of range for get_int.
  auto j = parse_strict(R"({"i":1,"f":1.0,"e":1e0,"n":-3,"big":18446744073709551615})");
  ASSERT_TRUE(j);
  EXPECT_EQ(get_int(*j, "i"), 1);
  EXPECT_EQ(get_int(*j, "f"), std::nullopt);
  EXPECT_EQ(get_int(*j, "e"), std::nullopt);
  EXPECT_EQ(get_uint(*j, "n"), std::nullopt);
  EXPECT_EQ(get_int(*j, "n"), -3);
  EXPECT_EQ(get_uint(*j, "big"), 18446744073709551615ull);
  EXPECT_EQ(get_int(*j, "big"), std::nullopt);
  EXPECT_EQ(get_number(*j, "f"), 1.0);
  EXPECT_EQ(get_string(*j, "i"), std::nullopt);
}

TEST(ParseStrictOrdered, KeepsMemberOrder) {
  auto j = parse_strict_ordered(R"({"z":1,"a":2})");
  ASSERT_TRUE(j);
  EXPECT_EQ(j->dump(), R"({"z":1,"a":2})");
}

TEST(ParsePrefix, OneValueFromTheStartAndNothingAfterIt) {
  // Wraps 0 in the given number of arrays: depth(2) gives [[0]]. With a limit of 4, depth(4)
  // parses and depth(5) does not.
  auto depth = [](size_t levels) {
    std::string text = "0";
    for (size_t i = 0; i < levels; ++i) text = "[" + text + "]";
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    size_t max_depth;
    std::optional<Json> value;
  };
  const std::vector<Case> cases = {
      {"trailing text ignored", R"({"a":[1,2.5,"x"]} and then {"b":2})", 8, Json::parse(R"({"a":[1,2.5,"x"]})")},
      {"trailing garbage ignored", "[1]]]}}", 8, Json::parse("[1]")},
      {"leading white space", " \n {\"a\":null}", 8, Json::parse(R"({"a":null})")},
      {"a scalar", "42 rest", 8, Json(42)},
      {"last of repeated keys", R"({"a":1,"a":2})", 8, Json::parse(R"({"a":2})")},
      {"unclosed", R"({"a":[1,2)", 8, std::nullopt},
      {"malformed", "{a:1}", 8, std::nullopt},
      {"empty", "", 8, std::nullopt},
      {"at the limit", depth(4), 4, Json::parse(depth(4))},
      {"past the limit", depth(5), 4, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_prefix(c.text, c.max_depth);
    EXPECT_EQ(parsed, c.value);
    if (parsed && c.value) {
      // nlohmann::json compares 1 and 1.0 as equal, so the check above would miss an integer
      // turned into a float; the dumped text shows it.
      EXPECT_EQ(parsed->dump(), c.value->dump());  // integers stay integers
    }
  }
}

}  // namespace
}  // namespace brindor::util
