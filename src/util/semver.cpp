/*
 * Parses, prints and orders semantic versions. Parser makes one pass from left to right with the
 * cursor at_ and stops at the first error. precedence ranks the three numbers and then the
 * pre-release, and compare adds the build metadata to break ties. Both pass their identifiers to
 * lists with a rule for one pair. Identifiers stay text, so their numbers have no size limit.
 */
#include "util/semver.h"

#include <algorithm>

#include <fmt/format.h>

namespace brindor::util::semver {

namespace {

// These names go into the error messages, and expect_dot also compares against kMinor to tell
// which part has just ended.
constexpr std::string_view kMajor = "major version number";
constexpr std::string_view kMinor = "minor version number";
constexpr std::string_view kPatch = "patch version number";
constexpr std::string_view kPre = "pre-release identifier";
constexpr std::string_view kBuild = "build metadata";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// False for empty text, which all_of alone would accept.
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// The whole code point that starts at `at`, for messages.
std::string_view char_at(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte gives the UTF-8 length, 0xC3 for example giving 2. A stray continuation byte
  // counts as 1, and the substr below is clipped to the end of the text.
  size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return text.substr(at, std::min(length, text.size() - at));
}

ParseError unexpected(std::string_view text, size_t at, std::string_view part) {
  // Must come first: char_at reads text[at] and needs a position inside the text.
  if (at >= text.size()) return {fmt::format("unexpected end of input while parsing {}", part)};
  return {fmt::format("unexpected character '{}' while parsing {}", char_at(text, at), part)};
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<Version, ParseError> run() {
    if (text_.empty()) return std::unexpected(ParseError{"empty string, expected a semver version"});
    Version v;
    auto major = number(kMajor);
    if (!major) return std::unexpected(major.error());
    v.major = *major;
    if (auto dot = expect_dot(kMinor); !dot) return std::unexpected(dot.error());
    auto minor = number(kMinor);
    if (!minor) return std::unexpected(minor.error());
    v.minor = *minor;
    if (auto dot = expect_dot(kPatch); !dot) return std::unexpected(dot.error());
    auto patch = number(kPatch);
    if (!patch) return std::unexpected(patch.error());
    v.patch = *patch;
    // Only the first '-' after the patch number starts the pre-release; later ones are identifier
    // characters, so 1.0.0-a-b has the single identifier "a-b".
    if (at_ < text_.size() && text_[at_] == '-') {
      ++at_;
      auto pre = identifiers(kPre, true);
      if (!pre) return std::unexpected(pre.error());
      v.pre = std::move(*pre);
    }
    if (at_ < text_.size() && text_[at_] == '+') {
      ++at_;
      // Build metadata may have leading zeros: 1.0.0+001 parses, while 1.0.0-001 is refused.
      auto build = identifiers(kBuild, false);
      if (!build) return std::unexpected(build.error());
      v.build = std::move(*build);
    }
    // The message names the last part that was filled: the patch number for 1.2.3x, the
    // pre-release for 1.2.3-a_, the build metadata for 1.2.3+a+b.
    if (at_ < text_.size()) {
      return std::unexpected(ParseError{fmt::format("unexpected character '{}' after {}", char_at(text_, at_),
                                                    v.build.empty() ? (v.pre.empty() ? kPatch : kPre) : kBuild)});
    }
    return v;
  }

 private:
  std::expected<uint64_t, ParseError> number(std::string_view part) {
    const size_t start = at_;
    if (at_ >= text_.size() || !is_digit(text_[at_])) return std::unexpected(unexpected(text_, at_, part));
    uint64_t value = 0;
    while (at_ < text_.size() && is_digit(text_[at_])) {
      const uint64_t digit = static_cast<uint64_t>(text_[at_] - '0');
      // Tested before multiplying, so value never wraps. After 1844674407370955161 a digit 5 still
      // fits, giving UINT64_MAX, and a 6 is refused.
      if (value > (UINT64_MAX - digit) / 10) {
        return std::unexpected(ParseError{fmt::format("value of {} exceeds 64 bits", part)});
      }
      value = value * 10 + digit;
      ++at_;
    }
    // A single "0" is valid; "01" is not.
    if (text_[start] == '0' && at_ - start > 1) {
      return std::unexpected(ParseError{fmt::format("invalid leading zero in {}", part)});
    }
    return value;
  }

  std::expected<void, ParseError> expect_dot(std::string_view next_part) {
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      return {};
    }
    // Text that ends early names the part still to come, a wrong character the part before it:
    // "1.2" reports the patch number, "1x" the major one.
    if (at_ >= text_.size()) return std::unexpected(unexpected(text_, at_, next_part));
    return std::unexpected(ParseError{fmt::format("unexpected character '{}' after {}", char_at(text_, at_),
                                                  next_part == kMinor ? kMajor : kMinor)});
  }

  std::expected<std::vector<std::string>, ParseError> identifiers(std::string_view part, bool numeric_rule) {
    std::vector<std::string> out;
    while (true) {
      const size_t start = at_;
      while (at_ < text_.size() && is_identifier_char(text_[at_])) ++at_;
      // "1.0.0-", "1.0.0-a..b" and "1.0.0-+b" all end here as empty segments, while "1.0.0-_"
      // reports the unexpected character.
      if (at_ == start) {
        if (at_ < text_.size() && text_[at_] != '.' && text_[at_] != '+') {
          return std::unexpected(unexpected(text_, at_, part));
        }
        return std::unexpected(ParseError{fmt::format("empty identifier segment in {}", part)});
      }
      std::string_view id = text_.substr(start, at_ - start);
      // Only all-digit identifiers fall under the rule, so "0" and "01a" pass and "01" fails.
      if (numeric_rule && all_digits(id) && id.size() > 1 && id.front() == '0') {
        return std::unexpected(ParseError{fmt::format("invalid leading zero in {}", part)});
      }
      out.emplace_back(id);
      if (at_ < text_.size() && text_[at_] == '.') {
        ++at_;
        continue;
      }
      return out;
    }
  }

  std::string_view text_;
  size_t at_ = 0;
};

// Two all-digit texts by value, without a bound on their length.
std::strong_ordering numeric(std::string_view a, std::string_view b) {
  // For all zeros the search gives npos, which min cuts to the size, so "00" becomes empty and
  // equals "0".
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  // Without leading zeros the longer number is the larger: "10" beats "9", which a text comparison
  // would reverse.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

// Upper case sorts before lower case, so "Beta" comes before "alpha".
std::strong_ordering bytewise(std::string_view a, std::string_view b) { return a.compare(b) <=> 0; }

std::strong_ordering pre_identifier(std::string_view a, std::string_view b) {
  const bool an = all_digits(a);
  const bool bn = all_digits(b);
  if (an && bn) return numeric(a, b);
  // A numeric identifier ranks below one with a letter or hyphen: 1.0.0-99 comes before
  // 1.0.0-alpha.
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return bytewise(a, b);
}

std::strong_ordering build_identifier(std::string_view a, std::string_view b) {
  const bool an = all_digits(a);
  const bool bn = all_digits(b);
  if (an && bn) {
    if (auto by_value = numeric(a, b); by_value != 0) return by_value;
    return a.size() <=> b.size();  // the same value: fewer leading zeros first
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return bytewise(a, b);
}

template <class Rule>
std::strong_ordering lists(const std::vector<std::string>& a, const std::vector<std::string>& b, Rule rule) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (auto c = rule(a[i], b[i]); c != 0) return c;
  }
  // When the shared positions are equal the longer list wins, so alpha comes before alpha.1.
  return a.size() <=> b.size();
}

}  // namespace

std::string Version::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  // The first identifier gets the separator of its part and the rest a dot: pre {rc, 1} with build
  // {5} prints as 1.2.3-rc.1+5.
  for (size_t i = 0; i < pre.size(); ++i) out += (i ? "." : "-") + pre[i];
  for (size_t i = 0; i < build.size(); ++i) out += (i ? "." : "+") + build[i];
  return out;
}

std::expected<Version, ParseError> parse(std::string_view text) { return Parser(text).run(); }

std::strong_ordering precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release ranks below the release of the same numbers.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // Here both lists are empty or both are filled; lists alone would rank an empty pre-release
  // lowest, the reverse of the rule above.
  return lists(a.pre, b.pre, pre_identifier);
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = precedence(a, b); c != 0) return c;
  // precedence calls 1.0.0, 1.0.0+1 and 1.0.0+2 equal; this puts them in that order, the empty
  // build list first.
  return lists(a.build, b.build, build_identifier);
}

}  // namespace brindor::util::semver
