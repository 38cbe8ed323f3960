/*
 * Cuts text at white space, peels punctuation off each token and replaces the cores that look like
 * paths, URLs, addresses, identifiers, times, hosts or app names with placeholders, while the
 * white space and punctuation around them are mostly copied through. redact_tokens runs the main
 * pass: it joins tokens that belong to one path or device identifier, and hands the other cores to
 * append_core, which unwraps key=value fields and lets append_plain try its rules in order. Two
 * flags carried from token to token tell it that a path was just replaced and may still go on.
 * redact_secrets is a separate pass over the same tokeniser that replaces credentials only. The
 * recognisers, rewriters and address parsers below are pure functions over string views, so the
 * text must outlive the views they return.
 */
#include "crash/sanitize_tokens.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace brindor::crash::sanitize {

namespace {

constexpr std::string_view kPath = "[path]";
constexpr std::string_view kUrl = "[url]";
constexpr std::string_view kLoopback = "loopback";
constexpr std::string_view kIp = "[ip]";
constexpr std::string_view kEmail = "[email]";
constexpr std::string_view kId = "[id]";
constexpr std::string_view kTime = "[time]";
constexpr std::string_view kHost = "[host]";
constexpr std::string_view kApp = "[app]";
constexpr std::string_view kLocalSuffix = ".local";

// Entries must be lower case, because is_tld lowers the word before it looks here. The table
// decides which dotted names count as hosts, and in Diagnostics mode which reverse-DNS names are
// replaced.
constexpr std::array<std::string_view, 37> kTopLevelDomains = {
    "com",  "net", "org", "io",    "ai",  "dev", "co",     "uk",   "de",   "fr",  "ca", "us", "eu",
    "info", "biz", "tv",  "cloud", "xyz", "ch",  "nl",     "se",   "jp",   "cn",  "ru", "au", "dk",
    "fi",   "es",  "pl",  "br",    "nz",  "ie",  "online", "site", "tech", "edu", "gov"};

// Used in two ways: a word with one of these extensions can end a path that holds spaces, and a
// dotted name ending in one, such as "crash.report.json", is not taken for an app name. Entries
// are lower case for the same reason as above.
constexpr std::array<std::string_view, 24> kFileExtensions = {
    "jsonl", "plist", "dylib", "json", "log", "toml", "wav", "rs", "py",  "txt",         "zip", "html",
    "js",    "ts",    "tsx",   "md",   "so",  "app",  "dmg", "gz", "tar", "safetensors", "npz", "bin"};

// The only absolute paths replaced in Diagnostics mode. The closing '/' keeps "/homes/x" from
// matching "/home/", and the comparison ignores case.
constexpr std::array<std::string_view, 6> kPersonalPrefixes = {
    "/Users/", "/Volumes/", "/home/", "/private/var/folders/", "/var/folders/", "/private/tmp/"};

template <size_t N>
bool in_table_lower(const std::array<std::string_view, N>& table, std::string_view word) {
  // The length check keeps the copy inside buf, so a table entry longer than 16 bytes could never
  // match; enlarge both together.
  if (word.empty() || word.size() > 16) return false;
  char buf[16];
  for (size_t i = 0; i < word.size(); ++i) buf[i] = ascii_lower(word[i]);
  const std::string_view lower(buf, word.size());
  return std::find(table.begin(), table.end(), lower) != table.end();
}

bool is_tld(std::string_view label) { return in_table_lower(kTopLevelDomains, label); }
bool is_extension(std::string_view ext) { return in_table_lower(kFileExtensions, ext); }

bool contains(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }
bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_ascii_digit(c); });
}
// True for an empty view, so callers check the length themselves.
bool all_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return is_ascii_hex(c); });
}

size_t count_char(std::string_view s, char c) { return static_cast<size_t>(std::count(s.begin(), s.end(), c)); }

// The core without a trailing ":<digits>" port.
std::string_view drop_port(std::string_view core) {
  const size_t colon = core.rfind(':');
  if (colon == std::string_view::npos) return core;
  if (all_ascii_digits(core.substr(colon + 1))) return core.substr(0, colon);
  return core;
}

// Splits at `sep` into at most N+1 parts; answers the count (N+1 means "too many").
template <size_t N>
size_t split_into(std::string_view s, char sep, std::array<std::string_view, N>& parts) {
  size_t n = 0;
  size_t start = 0;
  for (;;) {
    const size_t p = s.find(sep, start);
    const std::string_view part = s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start);
    // Checked before the store, so a surplus part never writes past the array: "a:b:c:d" with N =
    // 3 answers 4, with the first three parts filled. An empty input counts as one empty part.
    if (n == N) return N + 1;
    parts[n++] = part;
    if (p == std::string_view::npos) return n;
    start = p + 1;
  }
}

// '[' is missing here on purpose of split_punct, which must first see whether the bracket opens a
// word.
bool is_lead_char(char c) { return c == '"' || c == '\'' || c == '(' || c == '<' || c == '{'; }

bool is_trail_char(char c) {
  switch (c) {
    case '!':
    case '"':
    case '\'':
    case ')':
    case ',':
    case '.':
    case ':':
    case ';':
    case '>':
    case '?':
    case '}':
    case ']': return true;
    default: return false;
  }
}

// A '[' at `b` that opens a short bracketed word such as [INFO] or [text].
bool opens_word_bracket(std::string_view t, size_t b) {
  size_t i = b + 1;
  while (i < t.size() && (is_ascii_alnum(t[i]) || t[i] == ' ' || t[i] == ',' || t[i] == '?')) ++i;
  // At least one character must stand between the brackets, so "[]" is not a word. An address such
  // as "[2001:db8::1]" fails at its ':' and has its brackets peeled instead.
  return i > b + 1 && i < t.size() && t[i] == ']';
}

// '[' ... ']' with no '/', '[' or ']' between.
bool is_plain_bracket(std::string_view s) {
  if (s.size() < 2 || s.front() != '[' || s.back() != ']') return false;
  const std::string_view inner = s.substr(1, s.size() - 2);
  return inner.find_first_of("/[]") == std::string_view::npos;
}

bool is_hex_literal(std::string_view core) {
  return core.size() > 2 && core[0] == '0' && (core[1] == 'x' || core[1] == 'X') && all_hex(core.substr(2));
}

bool is_scheme_char(char c) { return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.'; }

bool is_loopback_v6(const std::array<uint8_t, 16>& a) {
  for (size_t i = 0; i < 15; ++i) {
    if (a[i] != 0) return false;
  }
  return a[15] == 1;
}

// '/' is in the set so that the "//" of a URL is not read as the start of a path by
// glued_path_start.
bool is_ws_byte_for_glue(char c) { return c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The number of ':' after the first character.
size_t colons_after_first(std::string_view core) { return core.size() < 2 ? 0 : count_char(core.substr(1), ':'); }

// Accepts any plain bracket, "[INFO]" as well as "[ip]", so a placeholder already in the text is
// not redacted a second time.
bool is_placeholder(std::string_view core) { return is_plain_bracket(core); }

// Both views point into the tokenised text and are valid only as long as it is.
struct TokenRecord {
  std::string_view ws;
  std::string_view token;
};

// Cuts text into (preceding whitespace, token) records; answers the whitespace after the last token.
// Bytes of the code point at s[i] and whether it is white space; ASCII without a decode.
struct Step {
  size_t len;
  bool space;
};
inline Step step_at(std::string_view s, size_t i) {
  // The cast matters where char is signed: a byte of 0x80 or above would otherwise compare as
  // negative and be taken for ASCII.
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {1, b == 0x20 || (b >= 0x09 && b <= 0x0D)};
  const auto d = decode_at(s, i);
  return {d.len, is_white_space(d.cp)};
}

// Appends to `out` without clearing it. Every byte of `s` lands in a record or in the returned
// tail, so writing them back in order restores the input: " a  b " gives (" ", "a"), ("  ", "b")
// and the tail " ". Text that is only white space gives no record and is returned whole.
std::string_view tokenise(std::string_view s, std::vector<TokenRecord>& out) {
  size_t i = 0;
  while (i < s.size()) {
    const size_t ws_start = i;
    while (i < s.size()) {
      const Step st = step_at(s, i);
      if (!st.space) break;
      i += st.len;
    }
    if (i == s.size()) return s.substr(ws_start);
    const size_t tok_start = i;
    while (i < s.size()) {
      const Step st = step_at(s, i);
      if (st.space) break;
      i += st.len;
    }
    out.push_back({s.substr(ws_start, tok_start - ws_start), s.substr(tok_start, i - tok_start)});
  }
  return {};
}

bool rest_has_ext(std::string_view core) {
  const size_t dot = core.rfind('.');
  // A dot at position 0 does not count, so ".json" alone has no extension here while "notes.json"
  // has one.
  return dot != std::string_view::npos && dot != 0 && is_extension(core.substr(dot + 1));
}

bool ascii_iends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && ascii_iequals(s.substr(s.size() - suffix.size()), suffix);
}

// Our own reverse-DNS prefix, alone or followed by '.'.
bool is_own_app_prefix(std::string_view core) {
  return ascii_iequals(core, kAppIdPrefix) ||
         (core.size() > kAppIdPrefix.size() && ascii_istarts_with(core, kAppIdPrefix) &&
          core[kAppIdPrefix.size()] == '.');
}

// One bit per separator, by byte: the scan ORs them without a branch.
enum : uint8_t { kColon = 1, kDot = 2, kSlash = 4, kAt = 8, kDash = 16, kTilde = 32, kEq = 64 };
// Built at compile time; bytes that are not separators stay 0. A new separator needs its bit in
// the enum, its entry here and an accessor in CoreChars.
constexpr std::array<uint8_t, 256> kSeparatorBits = [] {
  std::array<uint8_t, 256> bits{};
  bits[':'] = kColon;
  bits['.'] = kDot;
  bits['/'] = kSlash;
  bits['@'] = kAt;
  bits['-'] = kDash;
  bits['~'] = kTilde;
  bits['='] = kEq;
  return bits;
}();

// Which separators a core holds; most rules need one of them. One byte, so
// that it travels in a register.
struct CoreChars {
  uint8_t bits = 0;
  bool colon() const { return (bits & kColon) != 0; }
  bool dot() const { return (bits & kDot) != 0; }
  bool slash() const { return (bits & kSlash) != 0; }
  bool at() const { return (bits & kAt) != 0; }
  bool dash() const { return (bits & kDash) != 0; }
  bool tilde() const { return (bits & kTilde) != 0; }
  bool eq() const { return (bits & kEq) != 0; }
};

CoreChars scan_chars(std::string_view core) {
  uint8_t seen = 0;
  for (const char ch : core) seen |= kSeparatorBits[static_cast<unsigned char>(ch)];
  return CoreChars{seen};
}

// Replaces each run of 12 or more hex digits and leaves shorter ones: "x-00ab12cd34ef-y" becomes
// "x-[id]-y". Decimal digits are hex digits too, so a 13-digit number is also replaced.
void append_hex_runs(std::string& out, std::string_view core) {
  if (core.size() < 12) {  // too short to hold a run
    out.append(core);
    return;
  }
  // `copied` is the end of the input already accounted for in `out`; text between replacements is
  // appended only when the next run, or the end, is reached.
  size_t copied = 0;
  size_t i = 0;
  while (i < core.size()) {
    if (!is_ascii_hex(core[i])) {
      ++i;
      continue;
    }
    size_t e = i;
    while (e < core.size() && is_ascii_hex(core[e])) ++e;
    if (e - i >= 12) {
      out.append(core.substr(copied, i - copied));
      out.append(kId);
      copied = e;
    }
    i = e;
  }
  out.append(core.substr(copied));
}

// The last rule: addresses, compact stamps and hex runs rewritten inside the core.
void append_rewritten(std::string& out, std::string_view core, Mode mode, CoreChars has) {
  // The bits may describe a larger core than this one, since append_core passes them down to field
  // values. They can rule a separator out but not in, hence the second look.
  const bool dotted = has.dot() && contains(core, '.');
  const bool dashed = mode == Mode::Text && has.dash() && contains(core, '-');
  if (!dotted && !dashed) {
    append_hex_runs(out, core);
    return;
  }
  // A string is built only when a rewriter has work to do; otherwise the core goes straight to the
  // hex step. Compact stamps are replaced in Text mode only.
  std::string s = dotted ? redact_ipv4_in(core) : std::string(core);
  if (dashed) s = redact_compact_stamps(s);
  append_hex_runs(out, s);
}

bool is_secret_char(char c) { return is_key_char(c) || c == '-'; }

// An API key of the common "sk-..." shape: "sk-" and at least 20 key characters.
bool is_api_key(std::string_view core) {
  constexpr size_t kMinKeyChars = 20;
  return core.starts_with("sk-") && core.size() >= 3 + kMinKeyChars &&
         std::all_of(core.begin(), core.end(), is_secret_char);
}

// A JSON web token: three base64url parts, the first an encoded object ("eyJ" is '{"').
bool is_web_token(std::string_view core) {
  if (!core.starts_with("eyJ") || count_char(core, '.') != 2) return false;
  const size_t first = core.find('.');
  const size_t second = core.find('.', first + 1);
  // With exactly two dots, these comparisons make sure that the middle and last parts are not
  // empty.
  return second > first + 1 && second + 1 < core.size() &&
         std::all_of(core.begin(), core.end(), [](char c) { return is_secret_char(c) || c == '.'; });
}

bool is_credential(std::string_view core) { return is_api_key(core) || is_web_token(core); }

// Where a credential starts in a core: the whole core, or the value after one
// of its '=' ("key=sk-...", "token=\"eyJ..."), past the value's opening quotes.
std::optional<size_t> credential_start(std::string_view core) {
  // Each round tests everything from `at` to the end of the core, then moves past the next '='.
  // For "key=sk-..." the first round fails at 0 and the second answers 4, so the caller keeps
  // "key=". Opening quotes are skipped before the answer, so they are kept as well.
  size_t at = 0;
  while (true) {
    size_t start = at;
    while (start < core.size() && is_lead_char(core[start])) ++start;
    if (is_credential(core.substr(start))) return start;
    const size_t eq = core.find('=', at);
    if (eq == std::string_view::npos) return std::nullopt;
    at = eq + 1;
  }
}

bool opens_bearer(const SplitToken& st) { return ascii_iequals(st.core, "Bearer") && st.trail.empty(); }

// Whether the text may hold a credential at all: most texts are passed by this scan alone.
bool may_hold_credential(std::string_view text) {
  // This scan must let through whatever redact_secrets could change. A new credential shape needs
  // its marker here, or texts holding only that shape are returned unredacted.
  if (text.find("sk-") != std::string_view::npos || text.find("eyJ") != std::string_view::npos) return true;
  for (size_t b = text.find_first_of("bB"); b != std::string_view::npos; b = text.find_first_of("bB", b + 1)) {
    if (ascii_iequals(text.substr(b, 6), "bearer")) return true;
  }
  return false;
}

// Rules after the key=value rule, for one core that is not a field. Answers the path flag.
bool append_plain(std::string& out, std::string_view core, Mode mode, CoreChars has) {
  // The first rule that matches decides, so the order below is part of the behaviour. Of the three
  // helpers only path() answers true, which is what lets redact_tokens swallow the rest of a path
  // with spaces.
  const bool diag = mode == Mode::Diagnostics;
  auto keep = [&] {
    out.append(core);
    return false;
  };
  auto with = [&](std::string_view placeholder) {
    out.append(placeholder);
    return false;
  };
  auto path = [&] {
    out.append(kPath);
    return true;
  };

  // A rule below that needs a separator the core lacks cannot apply.
  if (has.colon() && has.slash()) {
    if (auto cls = url_class(core)) {
      if (diag && *cls == kLoopback) return keep();
      return with(*cls);
    }
  }
  if (core.size() >= 2 && core[0] == '/') {
    // Text mode replaces any path of two or more bytes. Diagnostics keeps one like "/usr/lib/x"
    // and replaces "/home/x". A lone "/" goes on to the later rules.
    if (!diag || personal_path(core)) return path();
    return keep();
  }
  if (core == "~" || core.starts_with("~/")) return path();
  if (core.size() >= 2 && (has.slash() || has.tilde())) {
    // The part before the path is kept: "cwd:/home/x" becomes "cwd:[path]". In Diagnostics a glued
    // path that is not personal leaves the core as it was.
    if (auto p = glued_path_start(core)) {
      if (diag && !personal_path(core.substr(*p))) return keep();
      out.append(core.substr(0, *p));
      return path();
    }
  }
  if (has.at() && is_email(core)) return with(kEmail);
  if (has.dot()) {
    if (auto cls = ipv4_class(core)) {
      if (diag && *cls == kLoopback) return keep();
      return with(*cls);
    }
  }
  // Must come before the IPv6 rule: six hex pairs followed by two more groups,
  // "00:1a:2b:3c:4d:5e:77:88", would also parse as eight IPv6 groups.
  if ((has.colon() || has.dash()) && (is_hex_pairs(core) || starts_with_hex_pairs(core) || is_uuid(core))) {
    return with(kId);
  }
  if (has.colon()) {
    if (auto cls = ipv6_class(core)) return with(*cls);
    // In Text mode the day survives and the rest goes: "2024-01-02T03:04:05Z" becomes
    // "2024-01-02T[time]". Diagnostics keeps the whole stamp, as it does a clock time.
    const auto day = has.dash() ? iso_day_with_time(core) : std::nullopt;
    const bool clock = !day && is_clock_time(core);
    if (diag && (day || clock)) return keep();
    if (day) {
      out.append(*day);
      out.push_back('T');
      return with(kTime);
    }
    if (clock) return with(kTime);
    // What is left with two or more colons is taken for an identifier, so "Engine:Mic:1" becomes
    // "[id]". Names such as "std::a::b" are spared by the "::" test, and short cores such as
    // "a:b:c" by the length.
    if (count_char(core, ':') >= 2 && core.size() > 7 && !contains(core, "::")) return with(kId);
  }
  if (has.dot()) {
    // The length test keeps a bare ".local" from counting as a host name.
    if ((core.size() > kLocalSuffix.size() && ascii_iends_with(core, kLocalSuffix)) || is_host_name(core)) {
      return with(kHost);
    }
    // Text mode replaces every match; Diagnostics wants a top-level domain in front, so
    // "com.acme.tool" becomes "[app]" and "foo.bar.baz" stays.
    if (is_reverse_dns(core)) {
      if (!diag || is_tld(core.substr(0, core.find('.')))) return with(kApp);
      return keep();
    }
  }
  append_rewritten(out, core, mode, has);
  return false;
}

// One core, appended to out; answers the path flag.
bool append_core(std::string& out, std::string_view core, Mode mode, CoreChars has) {
  // A key=value core keeps its key and has its value redacted; values may
  // themselves be fields, which is walked iteratively to bound the stack.
  std::vector<std::string_view> trails;  // innermost last
  bool path = false;
  // `has` describes the whole core; values are parts of it, so it bounds theirs too.
  for (;;) {
    // A value can be empty once its punctuation is peeled: for "a=(" the '(' is lead and no core
    // remains.
    if (core.empty()) break;
    // Keeping a hex literal here stops append_hex_runs from turning an address of 12 or more
    // digits into "0x[id]" in Diagnostics mode.
    if (is_placeholder(core) || (mode == Mode::Diagnostics && is_hex_literal(core))) {
      out.append(core);
      break;
    }
    // A scheme is the run of scheme characters right before the first "://".
    size_t scheme_end = 0;
    while (has.colon() && has.slash() && scheme_end < core.size() && is_scheme_char(core[scheme_end])) ++scheme_end;
    if (scheme_end > 0 && core.substr(scheme_end).starts_with("://")) {
      const auto cls = url_class(core);
      // The dereference relies on the test above: url_class answers nothing only when "://" is
      // absent.
      out.append((mode == Mode::Diagnostics && *cls == kLoopback) ? core : *cls);
      break;
    }
    // The search starts at 1, so a leading '=' alone does not make a field. For "=a=b" the second
    // '=' qualifies it, the split happens at the first, and the next round handles "a=b". Each
    // round leaves a shorter core, so the loop ends.
    const size_t eq = has.eq() && core.size() > 2 ? core.find('=', 1) : std::string_view::npos;
    if (eq != std::string_view::npos && eq + 1 < core.size()) {
      const size_t first_eq = core.find('=');
      const SplitToken value = split_punct(core.substr(first_eq + 1));
      out.append(core.substr(0, first_eq + 1));
      out.append(value.lead);
      // The trail belongs after the value, which is not written yet. The loop at the end writes
      // the trails innermost first, so nested quotes close in the right order.
      trails.push_back(value.trail);
      core = value.core;
      continue;
    }
    path = append_plain(out, core, mode, has);
    break;
  }
  for (auto it = trails.rbegin(); it != trails.rend(); ++it) out.append(*it);
  return path;
}

}  // namespace

// ---- punctuation ----

SplitToken split_punct(std::string_view t) {
  // Answers three adjacent views that together make up `t`. For "\"[INFO]," the lead is the quote,
  // the core "[INFO]" and the trail the comma. A token such as "..." is all trail with an empty
  // core, so callers check before they touch core.front().
  size_t b = 0;
  while (b < t.size()) {
    const char c = t[b];
    if (c == '[') {
      if (opens_word_bracket(t, b)) break;
      ++b;
      continue;
    }
    if (!is_lead_char(c)) break;
    ++b;
  }
  // The rest t[b, e) is a plain bracket when it opens with '[' and nothing
  // before its last byte is '/', '[' or ']'; the first such byte is found once.
  std::optional<size_t> forbidden;
  auto plain_bracket_rest = [&](size_t e) {
    if (e - b < 2 || t[b] != '[') return false;
    // `b` no longer moves, so the first forbidden byte is the same for every `e`. Searching once
    // keeps a long tail of ']' from costing a scan per byte.
    if (!forbidden) forbidden = t.find_first_of("/[]", b + 1);
    // t[e - 1] is itself a ']', so the search cannot miss; reaching e - 1 means nothing before it
    // was forbidden.
    return *forbidden >= e - 1;
  };
  size_t e = t.size();
  while (e > b) {
    const char c = t[e - 1];
    if (!is_trail_char(c)) break;
    if (c == ']' && plain_bracket_rest(e)) break;
    --e;
  }
  return {t.substr(0, b), t.substr(b, e - b), t.substr(e)};
}

// ---- one core ----

CoreResult redact_core(std::string_view core, Mode mode) {
  CoreResult r;
  r.path = append_core(r.replacement, core, mode, scan_chars(core));
  return r;
}

// ---- the pass ----

std::string redact_tokens(std::string_view text, Mode mode) {
  // Reused between calls on a thread: one allocation per thread, not per text.
  thread_local std::vector<TokenRecord> records;
  // The old records point into the previous call's text, which may be gone, and tokenise only
  // appends. Clearing keeps the capacity.
  records.clear();
  const std::string_view tail = tokenise(text, records);
  std::string out;
  out.reserve(text.size() + 16);
  // after_path says the last thing written was a path. open_path says in addition that no
  // punctuation closed it, so plain words may still belong to it.
  bool after_path = false;
  bool open_path = false;
  size_t k = 0;
  while (k < records.size()) {
    const TokenRecord& t = records[k];

    // A token with a '/' right after a replaced path is more of that path.
    if (after_path && contains(t.token, '/') && !contains(t.token, '=') && t.token.front() != '[') {
      // Neither the token nor the white space before it is written, so "/home/a/My Docs/x" gives a
      // single "[path]". after_path stays set, so further tokens with a '/' are absorbed too.
      open_path = split_punct(t.token).trail.empty();
      ++k;
      continue;
    }

    // Words up to one with a file extension finish a path with spaces in it.
    if (open_path) {
      std::optional<size_t> end;
      // Looks at no more than six tokens, the current one included. After "/home/a/My" the words
      // "Big File.txt," are found to end the path, and the output is "[path],". If no extension
      // turns up, nothing is dropped and the current token is handled as usual.
      for (size_t c = k; c < records.size() && c < k + 6; ++c) {
        const SplitToken sc = split_punct(records[c].token);
        if (sc.core.empty() || contains(sc.core, '=') || contains(sc.core, '/') || sc.core.front() == '[') break;
        if (rest_has_ext(sc.core)) {
          end = c;
          break;
        }
        // Punctuation after a word without an extension ends the search, so a path does not
        // swallow the next clause.
        if (!sc.trail.empty()) break;
      }
      if (end) {
        out.append(split_punct(records[*end].token).trail);
        after_path = open_path = false;
        k = *end + 1;
        continue;
      }
    }

    const SplitToken st = split_punct(t.token);

    // A device identifier whose name holds spaces: "Engine:Acme Corp:Desk Mic:00ab12:1".
    const CoreChars has = scan_chars(st.core);
    if (has.colon() && st.trail.empty() && st.core.size() >= 3 && st.core.front() != '[' &&
        colons_after_first(st.core) > 0 &&
        !contains(st.core, "::") && !contains(st.core, "://") && !contains(st.core, '=') && !is_clock_time(st.core)) {
      // The running total leaves out a colon that opens a token. In the example above it goes 1
      // for "Engine:Acme", 2 with "Corp:Desk" and 4 with "Mic:00ab12:1", whose last part is all
      // digits, so the three tokens become one "[id]".
      size_t total = colons_after_first(st.core);
      std::optional<size_t> end;
      for (size_t u = k + 1; u < records.size() && u <= k + 6; ++u) {
        const SplitToken su = split_punct(records[u].token);
        if (su.core.empty() || contains(su.core, "::") || contains(su.core, "://") || contains(su.core, '=') ||
            su.core.front() == '[' || is_clock_time(su.core)) {
          break;
        }
        total += colons_after_first(su.core);
        const size_t last = su.core.rfind(':');
        // Needs both more than two colons and a numeric last part; without them, ordinary text
        // such as "note:this and that:1" would be joined.
        if (total > 2 && last != std::string_view::npos && all_ascii_digits(su.core.substr(last + 1))) {
          end = u;
          break;
        }
        if (!su.trail.empty()) break;
      }
      // Output is written only once an end is known, so a failed search leaves the first token to
      // the ordinary handling below.
      if (end) {
        out.append(t.ws);
        out.append(st.lead);
        out.append(kId);
        out.append(split_punct(records[*end].token).trail);
        after_path = open_path = false;
        k = *end + 1;
        continue;
      }
    }

    out.append(t.ws);
    out.append(st.lead);
    // The flag is also true for a field whose value is a path, so words after "cwd=/home/a/My" are
    // joined in the same way.
    const bool path = append_core(out, st.core, mode, has);
    out.append(st.trail);
    after_path = path;
    open_path = after_path && st.trail.empty();
    ++k;
  }
  out.append(tail);
  return out;
}

// ---- credentials ----

std::string redact_secrets(std::string_view text) {
  if (!may_hold_credential(text)) return std::string(text);
  thread_local std::vector<TokenRecord> records;
  records.clear();
  const std::string_view tail = tokenise(text, records);
  std::string out;
  out.reserve(text.size());
  bool after_bearer = false;
  for (const TokenRecord& t : records) {
    const SplitToken st = split_punct(t.token);
    out.append(t.ws);
    out.append(st.lead);
    // What follows "Bearer" is a credential, whatever its shape.
    if (after_bearer && !st.core.empty() && !is_placeholder(st.core)) {
      // The shape is not tested here, so "Bearer abc123," becomes "Bearer [id],". A placeholder
      // after the word is left as it stands.
      out.append(kId);
    } else if (const auto at = credential_start(st.core)) {
      // Keeps the key, the '=' and the opening quotes in front of the credential; the rest of the
      // core is replaced.
      out.append(st.core.substr(0, *at));
      out.append(kId);
    } else {
      out.append(st.core);
    }
    out.append(st.trail);
    // Set anew for every token, so the word affects only the token right after it.
    after_bearer = opens_bearer(st);
  }
  out.append(tail);
  return out;
}

// ---- recognisers ----

std::optional<std::string_view> url_class(std::string_view core) {
  const size_t sep = core.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view authority = core.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host;
  if (authority.starts_with('[')) {
    // A bracketed IPv6 host holds colons of its own, so it ends at ']' and not at the first ':';
    // "[::1]:8080" gives "::1".
    const size_t b = authority.find_first_not_of('[');
    host = b == std::string_view::npos ? std::string_view{} : authority.substr(b);
    host = host.substr(0, host.find(']'));
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (ascii_iequals(host, "localhost")) return kLoopback;
  if (auto v4 = parse_ipv4(host); v4 && (*v4)[0] == 127) return kLoopback;
  if (auto v6 = parse_ipv6(host); v6 && is_loopback_v6(*v6)) return kLoopback;
  return kUrl;
}

std::optional<std::string_view> ipv4_class(std::string_view core) {
  const auto addr = parse_ipv4(drop_port(core));
  if (!addr) return std::nullopt;
  return (*addr)[0] == 127 ? kLoopback : kIp;
}

std::optional<std::string_view> ipv6_class(std::string_view core) {
  // A bare "::" would parse as the all-zero address, so it is excluded by name.
  if (count_char(core, ':') < 2 || core == "::") return std::nullopt;
  std::string_view s = core;
  if (s.starts_with('[')) s.remove_prefix(1);
  // Removes what follows the bracket and then the zone: "[fe80::1%en0]:80" is parsed as "fe80::1".
  s = s.substr(0, s.find(']'));
  s = s.substr(0, s.find('%'));
  const auto addr = parse_ipv6(s);
  if (!addr) return std::nullopt;
  return is_loopback_v6(*addr) ? kLoopback : kIp;
}

bool is_email(std::string_view core) {
  const size_t at = core.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view domain = core.substr(at + 1);
  return !domain.empty() && !contains(domain, '@') && contains(domain, '.') && domain.front() != '.' &&
         core.back() != '.';
}

bool personal_path(std::string_view core) {
  if (core.starts_with('~')) return true;
  return std::any_of(kPersonalPrefixes.begin(), kPersonalPrefixes.end(),
                     [&](std::string_view p) { return ascii_istarts_with(core, p); });
}

std::optional<size_t> glued_path_start(std::string_view core) {
  for (size_t i = 0; i + 2 < core.size(); ++i) {
    const char c = core[i];
    if (c != ',' && c != ':' && c != ';') continue;
    // A JSON member ("path":"/home/...") has the value's quote in between.
    const size_t p = core[i + 1] == '"' ? i + 2 : i + 1;
    if (p + 1 >= core.size()) continue;
    const char a = core[p];
    const char b = core[p + 1];
    if ((a == '~' && b == '/') || (a == '/' && !is_ws_byte_for_glue(b))) return p;
  }
  return std::nullopt;
}

bool is_hex_pairs(std::string_view core) {
  // 17 is six pairs plus five separators. Mixed separators fail, since neither split then gives
  // six parts.
  if (core.size() != 17) return false;
  for (char sep : {':', '-'}) {
    std::array<std::string_view, 6> parts;
    if (split_into(core, sep, parts) != 6) continue;
    if (std::all_of(parts.begin(), parts.end(), [](std::string_view p) { return p.size() == 2 && all_hex(p); })) {
      return true;
    }
  }
  return false;
}

bool starts_with_hex_pairs(std::string_view core) {
  if (core.size() <= 17) return false;
  const char c = core[17];
  // The whole core counts as an identifier when something is joined to the pairs, as in
  // "00-1a-2b-3c-4d-5e:output".
  return (c == '-' || c == '/' || c == ':' || c == '_') && is_hex_pairs(core.substr(0, 17));
}

bool is_uuid(std::string_view core) {
  if (core.size() != 36) return false;
  std::array<std::string_view, 5> parts;
  if (split_into(core, '-', parts) != 5) return false;
  static constexpr std::array<size_t, 5> kSizes = {8, 4, 4, 4, 12};
  for (size_t i = 0; i < 5; ++i) {
    if (parts[i].size() != kSizes[i] || !all_hex(parts[i])) return false;
  }
  return true;
}

bool is_clock_time(std::string_view core) {
  std::array<std::string_view, 3> parts;
  const size_t n = split_into(core, ':', parts);
  // Two or three parts, judged by shape and not by range.
  if (n < 2 || n > 3) return false;
  auto one_or_two_digits = [](std::string_view p) { return (p.size() == 1 || p.size() == 2) && all_ascii_digits(p); };
  for (size_t i = 0; i + 1 < n; ++i) {
    if (!one_or_two_digits(parts[i])) return false;
  }
  const std::string_view last = parts[n - 1];
  // A fraction after ',' or '.' is cut off before the test, so "1:02:03.456" is a clock time.
  return one_or_two_digits(last.substr(0, last.find_first_of(",.")));
}

std::optional<std::string_view> iso_day_with_time(std::string_view core) {
  // 16 bytes is the length of "2024-01-02T03:04", the shortest form accepted.
  if (core.size() < 16) return std::nullopt;
  for (size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? core[i] != '-' : !is_ascii_digit(core[i])) return std::nullopt;
  }
  if (core[10] != 'T' && core[10] != 't') return std::nullopt;
  size_t e = 11;
  while (e < core.size() && (is_ascii_digit(core[e]) || core[e] == ',' || core[e] == '.' || core[e] == ':')) ++e;
  // The run stops at the first other byte, such as 'Z' or '+', so a zone does not spoil the clock
  // test.
  if (!is_clock_time(core.substr(11, e - 11))) return std::nullopt;
  return core.substr(0, 10);
}

bool is_host_name(std::string_view core) {
  const std::string_view name = drop_port(core);
  if (!contains(name, '.')) return false;
  std::string_view last;
  std::string_view second_last;
  size_t start = 0;
  for (;;) {
    const size_t dot = name.find('.', start);
    const std::string_view label =
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Refuses empty labels, so "a..com" and a name with a closing dot are not hosts.
    if (label.empty() || !is_ascii_alnum(label.front())) return false;
    if (!std::all_of(label.begin(), label.end(), [](char c) { return is_ascii_alnum(c) || c == '-'; })) return false;
    second_last = last;
    last = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (!is_tld(last)) return false;
  // The label before the domain needs a letter, which keeps a number with a suffix, such as
  // "1.5.us", from being a host.
  if (!std::any_of(second_last.begin(), second_last.end(), [](char c) { return is_ascii_alpha(c); })) return false;
  // The maker's domain and names below it are kept. The byte before the suffix must be '.', so a
  // different name that merely ends in the same letters is still replaced.
  const bool maker =
      ascii_iequals(name, kMakerDomain) || (name.size() > kMakerDomain.size() && ascii_iends_with(name, kMakerDomain) &&
                                            name[name.size() - kMakerDomain.size() - 1] == '.');
  return !maker && !is_own_app_prefix(name);
}

bool is_reverse_dns(std::string_view core) {
  size_t labels = 0;
  size_t start = 0;
  std::string_view last;
  for (;;) {
    const size_t dot = core.find('.', start);
    const std::string_view label =
        core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty()) return false;
    if (!std::all_of(label.begin(), label.end(), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; })) {
      return false;
    }
    // A letter is required in every label, so version numbers such as "1.2.3" are not app names.
    if (!std::any_of(label.begin(), label.end(), [](char c) { return is_ascii_alpha(c); })) return false;
    if (labels == 0 ? !is_ascii_alpha(label.front()) : !is_ascii_alnum(label.front())) return false;
    ++labels;
    last = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (labels < 3) return false;
  return !is_own_app_prefix(core) && !is_extension(last);
}

// ---- rewriters ----

std::string redact_ipv4_in(std::string_view core) {
  std::string out;
  size_t i = 0;
  size_t copied = 0;
  while (i < core.size()) {
    const bool starts = is_ascii_digit(core[i]) && (i == 0 || !(core[i - 1] == '.' || is_ascii_alnum(core[i - 1])));
    if (!starts) {
      ++i;
      continue;
    }
    size_t e = i;
    while (e < core.size() && (is_ascii_digit(core[e]) || core[e] == '.')) ++e;
    // Dots that end the run are punctuation and are given back before parsing.
    size_t run_end = e;
    while (run_end > i && core[run_end - 1] == '.') --run_end;
    const bool free_after = run_end == core.size() || !is_ascii_alnum(core[run_end]);
    const auto addr = free_after ? parse_ipv4(core.substr(i, run_end - i)) : std::nullopt;
    if (!addr) {
      // Skips the whole run, so no four-part piece of "1.2.3.4.5" is tried as an address.
      i = e;
      continue;
    }
    out.append(core.substr(copied, i - copied));
    out.append((*addr)[0] == 127 ? kLoopback : kIp);
    i = copied = run_end;
  }
  // A replacement always ends past position 0, so zero means that nothing matched.
  if (copied == 0) return std::string(core);
  out.append(core.substr(copied));
  return out;
}

std::string redact_compact_stamps(std::string_view core) {
  std::string out;
  size_t copied = 0;
  size_t i = 0;
  // The bound keeps the fixed offsets in the match inside the core; only the digit after the stamp
  // needs its own check.
  while (i + 15 <= core.size()) {
    auto digits = [&](size_t from, size_t n) {
      for (size_t k = from; k < from + n; ++k) {
        if (!is_ascii_digit(core[k])) return false;
      }
      return true;
    };
    const bool match = core[i] == '2' && (i == 0 || !is_ascii_digit(core[i - 1])) && digits(i, 8) &&
                       core[i + 8] == '-' && digits(i + 9, 6) &&
                       (i + 15 == core.size() || !is_ascii_digit(core[i + 15]));
    if (!match) {
      ++i;
      continue;
    }
    size_t e = i + 15;
    // A dot is taken only with a digit after it, so a file extension stays:
    // "log-20240102-030405.12Z.gz" becomes "log-20240102-[time].gz".
    if (e + 1 < core.size() && core[e] == '.' && is_ascii_digit(core[e + 1])) {
      ++e;
      while (e < core.size() && is_ascii_digit(core[e])) ++e;
    }
    if (e < core.size() && core[e] == 'Z') ++e;
    // i + 9 covers the eight digits of the day and the '-', which are kept.
    out.append(core.substr(copied, i + 9 - copied));
    out.append(kTime);
    i = copied = e;
  }
  if (copied == 0) return std::string(core);
  out.append(core.substr(copied));
  return out;
}

std::string redact_hex_runs(std::string_view core) {
  std::string out;
  append_hex_runs(out, core);
  return out;
}

// ---- address parsers ----

std::optional<std::array<uint8_t, 4>> parse_ipv4(std::string_view text) {
  std::array<uint8_t, 4> out{};
  size_t i = 0;
  for (size_t octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    const size_t start = i;
    unsigned value = 0;
    while (i < text.size() && is_ascii_digit(text[i]) && i - start < 3) value = value * 10 + (text[i++] - '0');
    const size_t len = i - start;
    if (len == 0 || value > 255 || (len > 1 && text[start] == '0')) return std::nullopt;
    if (i < text.size() && is_ascii_digit(text[i])) return std::nullopt;
    out[octet] = static_cast<uint8_t>(value);
  }
  if (i != text.size()) return std::nullopt;
  return out;
}

std::optional<std::array<uint8_t, 16>> parse_ipv6(std::string_view s) {
  std::array<uint16_t, 8> groups{};
  size_t n = 0;
  // The number of groups read before the "::", or empty when there was none.
  std::optional<size_t> gap;
  size_t i = 0;
  if (s.starts_with("::")) {
    gap = 0;
    i = 2;
  } else if (s.starts_with(':') || s.empty()) {
    return std::nullopt;
  }
  while (i < s.size()) {
    if (n == 8) return std::nullopt;
    size_t j = i;
    while (j < s.size() && is_ascii_hex(s[j]) && j - i < 5) ++j;
    if (j < s.size() && s[j] == '.') {
      if (n > 6) return std::nullopt;
      const auto v4 = parse_ipv4(s.substr(i));
      if (!v4) return std::nullopt;
      groups[n++] = static_cast<uint16_t>(((*v4)[0] << 8) | (*v4)[1]);
      groups[n++] = static_cast<uint16_t>(((*v4)[2] << 8) | (*v4)[3]);
      i = s.size();
      break;
    }
    const size_t len = j - i;
    // The scan reads up to five digits so that a group that is too long shows up here and is not
    // cut in two.
    if (len == 0 || len > 4) return std::nullopt;
    unsigned value = 0;
    for (size_t k = i; k < j; ++k) {
      const char c = s[k];
      value = value * 16 + static_cast<unsigned>(is_ascii_digit(c) ? c - '0' : ascii_lower(c) - 'a' + 10);
    }
    groups[n++] = static_cast<uint16_t>(value);
    i = j;
    if (i == s.size()) break;
    if (s[i] != ':') return std::nullopt;
    ++i;
    if (i < s.size() && s[i] == ':') {
      // A second "::" would leave the length of each gap undecided.
      if (gap) return std::nullopt;
      gap = n;
      ++i;
    } else if (i == s.size()) {
      // A single ':' at the end is refused, while a closing "::" has already been taken as the
      // gap.
      return std::nullopt;
    }
  }
  // Without a gap all eight groups must be written; with one, at most seven, so the gap stands for
  // at least one zero group.
  if (!gap && n != 8) return std::nullopt;
  if (gap && n >= 8) return std::nullopt;
  std::array<uint16_t, 8> full{};
  if (gap) {
    // Groups after the gap move to the end and zeros fill the middle: "fe80::1" has n = 2 and a
    // gap at 1, so fe80 goes to full[0] and 1 to full[7].
    const size_t tail = n - *gap;
    for (size_t k = 0; k < *gap; ++k) full[k] = groups[k];
    for (size_t k = 0; k < tail; ++k) full[8 - tail + k] = groups[*gap + k];
  } else {
    full = groups;
  }
  std::array<uint8_t, 16> out{};
  for (size_t k = 0; k < 8; ++k) {
    // High byte first, which is the order is_loopback_v6 relies on when it looks for the 1 in the
    // last byte.
    out[2 * k] = static_cast<uint8_t>(full[k] >> 8);
    out[2 * k + 1] = static_cast<uint8_t>(full[k] & 0xFF);
  }
  return out;
}

}  // namespace brindor::crash::sanitize
