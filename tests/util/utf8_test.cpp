#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "util/utf8.h"

namespace brindor::util {
namespace {

TEST(Utf8, CountsAndCutsAtCodePointStarts) {
  struct Case {
    std::string text;
    size_t count;
    size_t first_two;  // bytes of the first two code points
  };
  const Case cases[] = {
      {"", 0, 0},
      {"a", 1, 1},
      {"abc", 3, 2},
      {"h\xc3\xa9llo", 5, 3},               // é is two bytes
      {"\xe2\x82\xac\xe2\x82\xac!", 3, 6},  // € is three
      {"\xf0\x9f\x8e\x99x", 2, 5},          // a four-byte emoji
      {"\xc3\xa9", 1, 2},                   // fewer than two: all of it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_point_count(c.text), c.count) << c.text;
    EXPECT_EQ(code_point_prefix_bytes(c.text, 2), c.first_two) << c.text;
  }
  EXPECT_EQ(code_point_prefix_bytes("h\xc3\xa9llo", 0), 0u);
  EXPECT_EQ(code_point_prefix_bytes("h\xc3\xa9llo", 99), 6u);
}

TEST(Utf8, DecodesByLeadAndContinuationBytes) {
  struct Case {
    std::string text;
    size_t at;
    std::optional<CodePoint> want;
  };
  const Case cases[] = {
      {"A", 0, CodePoint{U'A', 1}},
      {std::string(1, '\0'), 0, CodePoint{0, 1}},
      {"x\xc3\xa9", 1, CodePoint{0xE9, 2}},
      {"\xe2\x82\xac", 0, CodePoint{0x20AC, 3}},
      {"\xf0\x9f\x8e\x99", 0, CodePoint{0x1F399, 4}},
      {"\xc3\xa9", 1, std::nullopt},          // a continuation byte starts nothing
      {"\xe2\x82", 0, std::nullopt},          // cut short at the end
      {"\xe2\x82x", 0, std::nullopt},         // a continuation byte missing
      {"\xf8\x88\x80\x80\x80", 0, std::nullopt},  // no five-byte forms
      {"\xff", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = decode_code_point(c.text, c.at);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text << " at " << c.at;
    if (!got) continue;
    EXPECT_EQ(got->value, c.want->value) << c.text;
    EXPECT_EQ(got->length, c.want->length) << c.text;
  }
}

}  // namespace
}  // namespace brindor::util
