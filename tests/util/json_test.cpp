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
  EXPECT_NE(parse_strict(R"({"a":1,"a":2})").error().message.find("\"a\""), std::string::npos);
}

TEST(ParseStrict, KeepsIntegersApartFromFloats) {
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

}  // namespace
}  // namespace brindor::util
