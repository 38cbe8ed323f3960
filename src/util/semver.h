#pragma once
// Semantic versions (SemVer 2.0.0): strict parsing, precedence, and a total
// order that also ranks build metadata, so that two versions compare equal
// exactly when every part is equal.
//
//   auto v = util::semver::parse("1.4.0-rc.1+7");   // v->pre == {"rc", "1"}
//   util::semver::compare(*a, *b) < 0;              // a ranks below b
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brindor::util::semver {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, empty for a release
  std::vector<std::string> build;  // build-metadata identifiers

  std::string text() const;  // "1.4.0-rc.1+7"
  bool operator==(const Version&) const = default;
};

struct ParseError {
  std::string message;  // "unexpected character 'v' while parsing major version number"
};

// major.minor.patch[-pre][+build]; no prefix, no white space, numbers without
// leading zeros that fit 64 bits.
std::expected<Version, ParseError> parse(std::string_view text);

// SemVer 2.0.0 precedence only: build metadata is ignored.
std::strong_ordering precedence(const Version& a, const Version& b);

// Precedence, then build metadata: identifiers left to right, an all-digit
// one below any other, two all-digit ones by value and then by fewer leading
// zeros, others bytewise; a list that is a prefix of the other ranks first.
std::strong_ordering compare(const Version& a, const Version& b);

inline bool operator<(const Version& a, const Version& b) { return compare(a, b) < 0; }
inline bool operator>(const Version& a, const Version& b) { return compare(a, b) > 0; }
inline bool operator<=(const Version& a, const Version& b) { return compare(a, b) <= 0; }
inline bool operator>=(const Version& a, const Version& b) { return compare(a, b) >= 0; }

}  // namespace brindor::util::semver
