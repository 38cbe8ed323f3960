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
  const Case round_trips[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                              {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& c : round_trips) {
    EXPECT_EQ(base64_encode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  }
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm-v", "Zm_v", "Zg==Zg==", "=Zg=", " Zg=="}) {
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
  }
}

TEST(Sha256, MatchesTheKnownDigest) {
  Sha256 sha;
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

}  // namespace
}  // namespace brindor::util
