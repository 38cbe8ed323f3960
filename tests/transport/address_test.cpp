// The one address reader behind the dictation stream and the HTTP client.
#include <gtest/gtest.h>

#include "inference/address.h"

namespace brindor::inference::address {
namespace {

TEST(Address, ReadsHostPortAndTarget) {
  struct Case {
    const char* url;
    const char* host;
    std::optional<uint16_t> port;
    const char* target;
    bool ipv6;
    const char* authority;
  };
  // In the third row the port text "08080" is read as the number 8080, while the authority keeps
  // the digits as written. A query with no path gets a "/" in front of it, and the fragment is cut
  // off before the target is formed, even when it contains a slash.
  const Case cases[] = {
      {"ws://127.0.0.1:8765/ws/transcribe", "127.0.0.1", 8765, "/ws/transcribe", false, "127.0.0.1:8765"},
      {"WS://localhost", "localhost", std::nullopt, "/", false, "localhost"},
      {"http://[::1]:08080?x=1#frag", "::1", 8080, "/?x=1", true, "[::1]:08080"},
      {"http://[::1]/p", "::1", std::nullopt, "/p", true, "[::1]"},
      {"http://host#frag/not-a-path", "host", std::nullopt, "/", false, "host"},
  };
  // The address is read in two steps: split_scheme yields the scheme and the rest, and
  // parse_after_scheme reads that rest. A failed split ends the test, since its fields are used
  // next.
  for (const auto& c : cases) {
    auto split = split_scheme(c.url);
    ASSERT_TRUE(split) << c.url;
    auto a = parse_after_scheme(split->scheme, split->rest);
    ASSERT_TRUE(a) << c.url;
    EXPECT_EQ(a->host, c.host) << c.url;
    EXPECT_EQ(a->port, c.port) << c.url;
    EXPECT_EQ(a->target, c.target) << c.url;
    EXPECT_EQ(a->ipv6, c.ipv6) << c.url;
    EXPECT_EQ(a->authority, c.authority) << c.url;
  }
  EXPECT_EQ(split_scheme("WS://x")->scheme, "ws");
}

TEST(Address, RefusesWhatItCannotUse) {
  struct Case {
    const char* url;
    AddressError error;
  };
  // A colon with no digits is refused rather than read as no port, and 65536 is one more than a
  // uint16_t can hold.
  const Case cases[] = {
      {"ws://host /x", AddressError::ControlCharacter},
      {"ws://host\x7f", AddressError::ControlCharacter},
      {"localhost:8765", AddressError::NoScheme},
      {"ws://user@host", AddressError::Credentials},
      {"ws://[::1", AddressError::BadIpv6},
      {"ws://[::1]x", AddressError::BadIpv6},
      {"ws://:80", AddressError::EmptyHost},
      {"ws:///path", AddressError::EmptyHost},
      {"ws://host:", AddressError::BadPort},
      {"ws://host:0", AddressError::BadPort},
      {"ws://host:65536", AddressError::BadPort},
      {"ws://host:12ab", AddressError::BadPort},
  };
  for (const auto& c : cases) {
    auto split = split_scheme(c.url);
    // Either step may refuse the address. Each row has to fail in one of them, because error() may
    // be called only on a result that holds an error.
    auto error = split ? parse_after_scheme(split->scheme, split->rest).error() : split.error();
    EXPECT_EQ(error, c.error) << c.url;
  }
}

TEST(Address, HeaderValuesRefuseControlBytesButTab) {
  EXPECT_FALSE(has_forbidden_header_byte("abc\tdef"));
  EXPECT_TRUE(has_forbidden_header_byte("abc\r\nX-Evil: 1"));
  // The explicit length keeps the bytes from the zero onwards; built from the bare literal, the
  // view would end after "a".
  EXPECT_TRUE(has_forbidden_header_byte(std::string_view("a\0b", 3)));
  EXPECT_TRUE(has_forbidden_header_byte("a\x7f"));
}

}  // namespace
}  // namespace brindor::inference::address
