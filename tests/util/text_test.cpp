#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/text.h"

namespace brindor::util {
namespace {

TEST(Text, WhiteSpaceIsExactlyTheUnicodeProperty) {
  const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
                            0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                            0x3000};
  for (char32_t c : white) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
  // Neighbours and look-alikes that are not White_Space.
  const char32_t other[] = {0x00, 0x08, 0x0E, 0x1C, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0xA1, 0x180E, 0x1FFF,
                            0x200B, 0x200C, 0x2027, 0x202A, 0x2060, 0x3001, 0xFEFF, 0x10FFFF};
  for (char32_t c : other) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
}

TEST(Text, TrimAndBlank) {
  struct Case {
    std::string in;
    std::string unicode;  // trim
    std::string ascii;    // trim_ascii
  };
  const Case cases[] = {
      {"", "", ""},
      {" \t\r\n\v\f", "", ""},
      {"  a b  ", "a b", "a b"},
      {"\u00a0 USB Mic \u3000", "USB Mic", "\u00a0 USB Mic \u3000"},
      {"\u2003x\u2028", "x", "\u2003x\u2028"},
      {"\u0085x\u0085", "x", "\u0085x\u0085"},
      {"a\u00a0b", "a\u00a0b", "a\u00a0b"},
      {"\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b"},  // zero width space is not white space
      {"\xff ", "\xff", "\xff"},                          // a broken byte is kept, not eaten
      {" \x85", "\x85", "\x85"},                          // a lone continuation byte is not U+0085
      {"\xc0\xa0x", "\xc0\xa0x", "\xc0\xa0x"},            // an overlong space is not a space
      {"x\xe3\x80", "x\xe3\x80", "x\xe3\x80"},            // U+3000 cut short
      {"\xe3\x80\x80\xe3\x80\x80", "", "\xe3\x80\x80\xe3\x80\x80"},
      {"ä", "ä", "ä"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.unicode) << c.in;
    EXPECT_EQ(trim_ascii(c.in), c.ascii) << c.in;
    EXPECT_EQ(is_blank(c.in), c.unicode.empty()) << c.in;
    EXPECT_EQ(is_ascii_blank(c.in), c.ascii.empty()) << c.in;
  }
}

TEST(Text, AsciiCaseFoldingTouchesOnlyAToZ) {
  struct Case {
    std::string in;
    std::string lower;
  };
  const Case cases[] = {
      {"", ""},
      {"Content-Length", "content-length"},
      {"AZaz09@[`{", "azaz09@[`{"},           // the neighbours of A-Z and a-z stay
      {"\xc3\x84rger", "\xc3\x84rger"},      // a UTF-8 capital is not folded
      {"\xc0\xc1\xff", "\xc0\xc1\xff"},    // nor a byte above ASCII
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_lowercase(c.in), c.lower) << c.in;
    EXPECT_TRUE(ascii_iequals(c.in, c.lower)) << c.in;
  }
  EXPECT_TRUE(ascii_iequals("LocalHost", "localhost"));
  EXPECT_FALSE(ascii_iequals("localhost", "localhost."));
  EXPECT_FALSE(ascii_iequals("\xc3\x84", "\xc3\xa4"));  // Ä and ä differ in ASCII folding
  EXPECT_FALSE(ascii_iequals("@", "`"));                // 0x40 and 0x60 differ by the case bit only
  EXPECT_FALSE(ascii_iequals("[", "{"));
}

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
