// The strict tree under the record readers, against the JSON grammar.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recordings/model/json_reader.h"

namespace brindor::recordings::model::detail {
namespace {

// Builds an object of 41 members: k0 to k39, then k40, or k3 once more when repeat_last is set.
// The repeat stands far from its first use, so comparing neighbouring keys would not find it.
std::string many_keys(bool repeat_last) {
  std::string s = "{";
  for (int i = 0; i < 40; ++i) s += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  s += repeat_last ? "\"k3\":0}" : "\"k40\":0}";
  return s;
}

TEST(StrictTree, GrammarTable) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The refused rows cover number spelling, stray commas, unpaired surrogate escapes, malformed
  // UTF-8, text after the value and repeated keys, also inside nested objects.
  const std::vector<Case> cases = {
      {"{}", true}, {" [1, -2, 3.5, 1e9, true, false, null, \"x\"] ", true}, {"0", true}, {"\"\\u00e9\\ud83d\\ude00\"", true},
      {"\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"", true}, {"\"é😀\"", true}, {many_keys(false), true},
      {"", false}, {" ", false}, {"01", false}, {"-", false}, {"1.", false}, {".5", false}, {"1e", false}, {"+1", false},
      {"[1,]", false}, {"{\"a\":1,}", false}, {"{\"a\" 1}", false}, {"{a:1}", false}, {"[1 2]", false},
      {"\"tab\there\"", false}, {"\"\\x\"", false}, {"\"\\u12\"", false}, {"\"\\ud800\"", false},
      {"\"\\udc00\"", false}, {"\"\\ud800\\u0041\"", false}, {"\"\xC0\xAF\"", false}, {"\"\xE0\x80\xAF\"", false},
      {"\"\xED\xA0\x80\"", false}, {"\"\xF4\x90\x80\x80\"", false}, {"\"\xFF\"", false}, {"\"\xC3\"", false},
      {"\"open", false}, {"tru", false}, {"nul", false}, {"{} {}", false}, {"\xEF\xBB\xBF{}", false},
      {"{\"a\":1,\"a\":2}", false}, {"[{\"a\":{\"b\":1,\"b\":1}}]", false}, {many_keys(true), false},
      {std::string(300, '[') + std::string(300, ']'), false}, {std::string(200, '[') + std::string(200, ']'), true},
  };
  // The limit of 256 lies between the last two rows: 300 nested arrays are refused, 200 pass. The
  // text is cut to 60 bytes so that those rows do not flood a failure message.
  for (const auto& c : cases) EXPECT_EQ(parse_strict_tree(c.text, 256).has_value(), c.ok) << c.text.substr(0, 60);
}

TEST(StrictTree, NumbersKeepTheirKind) {
  const auto v = parse_strict_tree("[5, 5.0, 5e0, -1, -0, 18446744073709551615, 18446744073709551616]", 8).value();
  using K = Node::Kind;
  // A point or an exponent makes a Fraction even of a whole number such as 5e0, and a minus sign
  // makes even -0 Negative. 18446744073709551615 is the largest 64-bit unsigned value; one more no
  // longer fits and becomes a Fraction.
  const std::vector<K> kinds = {K::Unsigned, K::Fraction, K::Fraction, K::Negative, K::Negative, K::Unsigned, K::Fraction};
  ASSERT_EQ(v.size(), kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(v.elements()[i].kind(), kinds[i]) << i;
  EXPECT_EQ(v.elements()[5].unsigned_value(), 18446744073709551615ull);
  // Writing back keeps the value but not the spelling: 5e0 comes out as 5.0 and -0 as 0.
  EXPECT_EQ(to_ordered_json(v).dump(), "[5,5.0,5.0,-1,0,18446744073709551615,1.8446744073709552e+19]");
}

TEST(StrictTree, FreeObjectsKeepTheirOrder) {
  // The key z stands before a on purpose, since a sorted map would swap them.
  const auto v = parse_strict_tree(R"({"z":1,"a":{"y":[],"b":"\u00e9"}})", 8).value();
  EXPECT_EQ(to_ordered_json(v).dump(), R"({"z":1,"a":{"y":[],"b":"é"}})");
}

}  // namespace
}  // namespace brindor::recordings::model::detail
