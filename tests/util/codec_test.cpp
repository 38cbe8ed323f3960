/*
 * Checks the base64, SHA-256 and UUID helpers against fixed vectors, and random UUIDs by the bits
 * and characters that version 4 fixes.
 */
#include <gtest/gtest.h>

#include "util/base64.h"
#include "util/sha256.h"
#include "util/uuid.h"

namespace brindor::util {
namespace {

TEST(Base64, EncodesPaddedAndDecodesOnlyTheStrictForm) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The last row gives its length because a zero byte would end the literal. Its bytes ff fe 00
  // split into 63, 63, 56 and 0, which are the characters //4A.
  const Case round_trips[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                              {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& c : round_trips) {
    EXPECT_EQ(base64_encode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  }
  // Refused are missing or misplaced padding, whitespace, the URL-safe characters and data after
  // the padding.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm-v", "Zm_v", "Zg==Zg==", "=Zg=", " Zg=="}) {
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
  }
}

TEST(Sha256, MatchesTheKnownDigest) {
  Sha256 sha;
  // The input abc comes in two pieces, so the digest must not depend on how it is split.
  sha.update("ab", 2);
  sha.update("c", 1);
  const auto d = sha.finish();
  EXPECT_EQ(lower_hex(d.data(), d.size()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Uuid, VersionFourInSimpleForm) {
  const auto a = uuid_v4();
  const auto b = uuid_v4();
  EXPECT_NE(a, b);
  EXPECT_EQ(a[6] >> 4, 4);
  EXPECT_EQ(a[8] & 0xC0, 0x80);
  const std::string text = uuid_simple(a);
  EXPECT_EQ(text.size(), 32u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Uuid, HyphenatedFormAndNumberKeepTheByteOrder) {
  UuidBytes bytes{};
  // Byte i repeats its own digit: i = 10 gives 160 + 10 = 0xAA. The last byte becomes 0xAF because
  // only unequal digits reveal swapped halves.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x10 * (i % 16) + i);
  bytes[15] = 0xAF;
  EXPECT_EQ(uuid_hyphenated(bytes), "00112233-4455-6677-8899-aabbccddeeaf");
  EXPECT_EQ(uuid_simple(bytes), "00112233445566778899aabbccddeeaf");
  const unsigned __int128 n = uuid_number(bytes);
  EXPECT_EQ(static_cast<uint64_t>(n >> 64), 0x0011223344556677u);
  EXPECT_EQ(static_cast<uint64_t>(n), 0x8899AABBCCDDEEAFu);

  const std::string text = uuid_hyphenated(uuid_v4());
  ASSERT_EQ(text.size(), 36u);
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(text[i], '-') << text;
    } else {
      EXPECT_NE(std::string_view("0123456789abcdef").find(text[i]), std::string_view::npos) << text;
    }
  }
  // Byte 6 starts at 2 * 6 plus two hyphens, so 14; byte 8 starts at 16 plus three, so 19. Its top
  // bits 10 allow only 8, 9, a or b.
  EXPECT_EQ(text[14], '4') << text;
  EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
}

}  // namespace
}  // namespace brindor::util
