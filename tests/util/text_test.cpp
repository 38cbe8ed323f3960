#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/text.h"

namespace brindor::util {
namespace {

TEST(UnicodeWhiteSpace, HasWhiteSpaceAndBlank) {
  struct Case {
    std::string text;
    bool has_space;
    bool blank;
  };
  const std::vector<Case> cases = {
      {"", false, true},
      {"word", false, false},
      {"a b", true, false},
      {"a\tb", true, false},
      {"a\xC2\xA0" "b", true, false},        // no-break space
      {"a\xE3\x80\x80" "b", true, false},    // ideographic space
      {"\xE2\x80\xA8", true, true},          // line separator
      {" \t\xC2\x85\xE2\x80\x8A", true, true},
      {"\xE2\x80\x8B", false, false},        // zero-width space is not White_Space
      {"caf\xC3\xA9", false, false},
      {"\xC2", false, false},                // a broken byte is not white space
      {" \xFF ", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_white_space(c.text), c.has_space) << c.text;
    EXPECT_EQ(is_blank(c.text), c.blank) << c.text;
  }
}

}  // namespace
}  // namespace brindor::util
