/*
 * Replaces personal values in log text with tokens. Identity gathers the home folder, login, full
 * name and host name as needles, longest first, with an index by first byte that must be rebuilt
 * whenever the entries change. Sanitizer works in a fixed order: UTF-8 repair, slashes and
 * credentials, names, the rules for fields, quotes and tokens, then names again before and after
 * the cut. Its table of session ids is shared by successive text() calls, so the numbers depend on
 * call order; diagnostics() leaves that table alone.
 */
#include "crash/sanitize.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "crash/shape.h"
#include "crash/sanitize_fields.h"
#include "crash/sanitize_tokens.h"
#include "platform/posix/password_entry.h"
#include "util/utf8.h"
#include "util/text.h"

namespace brindor::crash::sanitize {

namespace {

// Values too common to be personal, and the product's own name.
constexpr std::array<std::string_view, 7> kRefusedValues = {"mac", "root", "user", "test", "admin", "guest", "brindor"};

constexpr std::string_view kRightSingleQuoteS = "\xE2\x80\x99s";  // U+2019 then 's'
constexpr std::string_view kApostropheS = "'s";

constexpr size_t kHostBuffer = 256;

// Null and empty both become nullopt, so callers can test for a usable value and fall back to
// another source.
std::optional<std::string> lenient(const char* s) {
  if (s == nullptr || *s == '\0') return std::nullopt;
  return repair_utf8(s);
}

// Judges the whole code point at `pos` rather than a single byte, so `pos` must be the start of a
// character.
bool is_word_at(std::string_view text, size_t pos, bool underscore_is_word) {
  const char32_t c = decode_at(text, pos).cp;
  return is_alnum(c) || (underscore_is_word && c == '_');
}

// The next whole-word match of `lower_needle` in `text` at or after `from`.
size_t find_word(std::string_view text, std::string_view lower_text, std::string_view lower_needle, size_t from,
                 bool underscore_is_word) {
  // `lower_text` must be the lowercase copy of `text` at the same length, since positions found in
  // one are used in the other. For "ann" in "anna ann", the match at 0 is followed by 'a' and
  // refused, and the search goes on to find 5.
  while (from <= lower_text.size()) {
    const size_t p = lower_text.find(lower_needle, from);
    if (p == std::string_view::npos) return p;
    const size_t end = p + lower_needle.size();
    const bool free_before = p == 0 || !is_word_at(text, prev_start(text, p), underscore_is_word);
    const bool free_after = end == text.size() || !is_word_at(text, end, underscore_is_word);
    if (free_before && free_after) return p;
    from = p + 1;
  }
  return std::string_view::npos;
}

// Swaps byte for byte, so "\r\n" becomes two spaces and the length stays the same.
void replace_newlines(std::string& s) {
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
}

// A slash written as "%2F" (also encoded again: "%252F", "%25252F"), or as
// "\/" in JSON, is read as the slash it stands for, so the path is seen whole.
std::string decode_slashes(std::string s) {
  // Without a percent sign or backslash there is nothing to decode, so ordinary lines skip the
  // copy.
  if (s.find_first_of("%\\") == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '/') {
      out.push_back('/');
      i += 2;
      continue;
    }
    if (s[i] == '%') {
      // Each "25" is a percent sign encoded once more. In "%252F", j moves from 1 to 3, finds "2F"
      // there, and the five characters become one slash.
      size_t j = i + 1;
      while (s.compare(j, 2, "25") == 0) j += 2;
      if (j + 1 < s.size() && s[j] == '2' && (s[j + 1] == 'F' || s[j + 1] == 'f')) {
        out.push_back('/');
        i = j + 2;
        continue;
      }
    }
    // Any other escape, such as "%41", is copied as it stands.
    out.push_back(s[i++]);
  }
  return out;
}

// What every entry does first, on repaired text: slashes however encoded are
// read as slashes and credentials go.
std::string first_steps(std::string s) { return redact_secrets(decode_slashes(std::move(s))); }

// Keeps the first `limit` code points, without a cut mark.
std::string first_chars(std::string s, size_t limit) {
  if (s.size() <= limit) return s;  // never more characters than bytes
  // Cuts at a code point boundary, so repaired text stays valid UTF-8.
  s.resize(util::code_point_prefix_bytes(s, limit));
  return s;
}

// "20250304-101112.345Z" at i: eight digits, '-', six digits, '.', three digits, 'Z'.
bool is_session_id_at(std::string_view s, size_t i) {
  static constexpr std::string_view kPattern = "dddddddd-dddddd.dddZ";
  if (i + kPattern.size() > s.size()) return false;
  for (size_t k = 0; k < kPattern.size(); ++k) {
    const char c = s[i + k];
    // A 'd' in the pattern stands for any digit; every other character must match itself.
    if (kPattern[k] == 'd' ? !is_ascii_digit(c) : c != kPattern[k]) return false;
  }
  return true;
}

}  // namespace

// Matches the target itself or a path below it after "::". A longer name that merely begins with
// the same letters does not match.
bool is_clipboard_target(std::string_view target) {
  if (!target.starts_with(kClipboardTarget)) return false;
  const std::string_view rest = target.substr(kClipboardTarget.size());
  return rest.empty() || rest.starts_with("::");
}

// ---- Identity ----

IdentitySources Identity::current_sources() {
  IdentitySources sources;
  if (auto entry = platform::posix::read_password_entry()) {
    sources.login = lenient(entry->login.c_str());
    sources.gecos = lenient(entry->gecos.c_str());
  }
  sources.home = lenient(std::getenv("HOME"));
  // USER is only read when the password entry gave no login.
  if (!sources.login) sources.user_env = lenient(std::getenv("USER"));
  std::array<char, kHostBuffer> host{};
  if (::gethostname(host.data(), host.size()) == 0) {
    // gethostname need not end a name that fills the buffer with a zero byte, so the length is
    // taken within the buffer's bounds.
    const std::string name(host.data(), ::strnlen(host.data(), host.size()));
    if (!name.empty()) sources.host = repair_utf8(name);
  }
  return sources;
}

Identity Identity::current() { return from_sources(current_sources()); }

Identity Identity::from_sources(const IdentitySources& sources) {
  Identity id;
  if (sources.home) {
    std::string_view home = *sources.home;
    while (home.ends_with('/')) home.remove_suffix(1);
    // Trailing slashes are gone by now, so a home of "/" is empty here and is not used; as a
    // needle it would match slashes everywhere.
    if (code_point_count(home) > 1) id.push_as(home, kHomeToken, false);
  }
  const auto& user = (sources.login && !sources.login->empty()) ? sources.login : sources.user_env;
  // The order of the pushes matters, because the first entry for a value wins. A login "ann" is
  // stored as strong, and the word "Ann" from the full name is then a duplicate and cannot make it
  // weak.
  if (user) id.push_as(*user, kUserToken, false);
  if (sources.gecos) {
    const std::string_view full = platform::posix::full_name_from_gecos(*sources.gecos);
    if (!full.empty()) {
      id.push_as(full, kUserToken, false);
      size_t i = 0;
      while (i < full.size()) {
        while (i < full.size() && is_white_space(decode_at(full, i).cp)) i += decode_at(full, i).len;
        const size_t start = i;
        while (i < full.size() && !is_white_space(decode_at(full, i).cp)) i += decode_at(full, i).len;
        const std::string_view word = full.substr(start, i - start);
        const size_t chars = code_point_count(word);
        // Single words of the full name are weak, as they may be ordinary words too. Words of one
        // character are dropped.
        if (chars > 2) {
          id.push_as(word, kUserToken, true);
        } else if (chars == 2) {
          const auto first = decode_at(word, 0);
          const auto second = decode_at(word, first.len);
          // Two letters alone would match too much, so such a word counts only in the possessive:
          // "Al" is stored as "Al's", with the curly and the straight apostrophe, and never as
          // "Al".
          if (is_alphabetic(first.cp) && is_alphabetic(second.cp)) {
            id.push_as(std::string(word) + std::string(kRightSingleQuoteS), kUserToken, true);
            id.push_as(std::string(word) + std::string(kApostropheS), kUserToken, true);
          }
        }
      }
    }
  }
  if (sources.host) id.add_host(*sources.host);
  return id;
}

// Compares without regard to ASCII case, as the search does, so "Ann" and "ann" share one entry.
bool Identity::has_needle(std::string_view value) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const IdentityEntry& e) { return ascii_iequals(e.needle, value); });
}

// Rebuilds the lowercase needles, which must stay parallel to entries_, and the buckets that list
// entry numbers by first byte.
void Identity::reindex() {
  lower_needles_.clear();
  for (const auto& e : entries_) lower_needles_.push_back(ascii_lowercase(e.needle));
  std::vector<std::pair<unsigned char, uint16_t>> order;
  for (size_t k = 0; k < lower_needles_.size(); ++k) {
    order.emplace_back(static_cast<unsigned char>(lower_needles_[k][0]), static_cast<uint16_t>(k));
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  bucket_entries_.clear();
  bucket_start_.fill(0);
  for (const auto& [byte, k] : order) {
    // Counts go one slot further on, so the running sum below turns them into start positions.
    // With needles beginning a, a and t, the bucket of 'a' runs from 0 to 2 and that of 't' from 2
    // to 3.
    ++bucket_start_[byte + 1];
    bucket_entries_.push_back(k);
  }
  for (size_t b = 1; b < bucket_start_.size(); ++b) bucket_start_[b] += bucket_start_[b - 1];
  // Indexed by the raw byte, so 'A' and 'a' both lead to the bucket of 'a' and the text need not
  // be lowercased first.
  for (size_t raw = 0; raw < may_start_.size(); ++raw) {
    const auto b = static_cast<unsigned char>(ascii_lower(static_cast<char>(raw)));
    may_start_[raw] = bucket_start_[b] != bucket_start_[b + 1];
  }
}

// A quick test without word boundaries. False means replace_found would change nothing; true may
// still end without a replacement, as with "ann" inside "channel".
bool Identity::occurs_anywhere(std::string_view text) const {
  if (entries_.empty()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!may_start_[static_cast<unsigned char>(text[i])]) continue;
    const auto b = static_cast<unsigned char>(ascii_lower(text[i]));
    for (uint16_t n = bucket_start_[b]; n < bucket_start_[b + 1]; ++n) {
      const std::string& needle = lower_needles_[bucket_entries_[n]];
      // Needles have two bytes at least: the second one turns most candidates away.
      if (needle.size() > text.size() - i || ascii_lower(text[i + 1]) != needle[1]) continue;
      if (ascii_iequals(text.substr(i, needle.size()), needle)) return true;
    }
  }
  return false;
}

void Identity::push_as(std::string_view value, std::string_view token, bool weak) {
  const std::string clean = repair_utf8(value);
  const std::string_view v = util::trim(clean);
  // Two code points are at least two bytes, which occurs_anywhere relies on when it reads the
  // second byte.
  if (code_point_count(v) < 2) return;
  if (std::any_of(kRefusedValues.begin(), kRefusedValues.end(),
                  [&](std::string_view r) { return ascii_iequals(v, r); })) {
    return;
  }
  if (has_needle(v)) return;
  entries_.push_back({std::string(v), token, weak});
  if (std::any_of(v.begin(), v.end(), [](char c) { return is_ascii_digit(c); })) {
    // The context log's repeat summaries carry digits shaped to '#'.
    std::string shaped = logtap::shape(v);
    if (code_point_count(shaped) >= 2 && !has_needle(shaped)) entries_.push_back({std::move(shaped), token, weak});
  }
  // Longest first, so "ann lee" is replaced whole before "ann" could take its first half and leave
  // "lee" standing.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const IdentityEntry& a, const IdentityEntry& b) { return a.needle.size() > b.needle.size(); });
  // Sorting has moved the entries, so the index must be rebuilt before the next search.
  reindex();
}

void Identity::add_host(std::string_view host) {
  const std::string clean = repair_utf8(host);
  const std::string_view h = util::trim(clean);
  push_as(h, kHostToken, false);
  // A host "den.local" is stored also as "den", so the short form is found as well.
  if (const size_t dot = h.find('.'); dot != std::string_view::npos) push_as(h.substr(0, dot), kHostToken, false);
}

std::string Identity::apply_with(std::string text, bool underscore_is_word, bool keep_placeholders) const {
  if (!occurs_anywhere(text)) return text;
  return replace_found(std::move(text), underscore_is_word, keep_placeholders);
}

// Goes through the needles in entry order, each one working on the text the previous one left.
std::string Identity::replace_found(std::string text, bool underscore_is_word, bool keep_placeholders) const {
  std::string lower = ascii_lowercase(text);
  for (size_t k = 0; k < entries_.size(); ++k) {
    const std::string& needle = lower_needles_[k];
    auto next = [&](size_t from) {
      size_t p = find_word(text, lower, needle, from, underscore_is_word);
      // A match directly between '[' and ']' is skipped, so a later pass leaves a bracketed
      // placeholder whole.
      while (keep_placeholders && p != std::string::npos && p > 0 && text[p - 1] == '[' &&
             p + needle.size() < text.size() && text[p + needle.size()] == ']') {
        p = find_word(text, lower, needle, p + 1, underscore_is_word);
      }
      return p;
    };
    size_t p = next(0);
    // Without a match, neither the text nor its lowercase copy has to be rebuilt.
    if (p == std::string::npos) continue;
    std::string out;
    out.reserve(text.size() + 16);
    size_t copied = 0;
    while (p != std::string::npos) {
      out.append(text, copied, p - copied);
      out.append(entries_[k].token);
      copied = p + needle.size();
      p = next(copied);
    }
    out.append(text, copied);
    text = std::move(out);
    // The tokens have shifted the positions, so the lowercase copy must be made afresh before the
    // next needle.
    lower = ascii_lowercase(text);
  }
  return text;
}

// Here '_' ends a word, so the name in "ann_notes" is replaced.
std::string Identity::apply(std::string_view text) const { return apply_with(first_steps(repair_utf8(text)), false); }

std::vector<std::string_view> Identity::hits(std::string_view text, bool include_weak) const {
  const std::string clean = repair_utf8(text);
  std::vector<std::string_view> tokens;
  if (!occurs_anywhere(clean)) return tokens;
  const std::string lower = ascii_lowercase(clean);
  for (size_t k = 0; k < entries_.size(); ++k) {
    const auto& entry = entries_[k];
    if (entry.weak && !include_weak) continue;
    // Several needles share a token, so each token is reported once and the rest of its needles
    // are skipped.
    if (std::find(tokens.begin(), tokens.end(), entry.token) != tokens.end()) continue;
    // Unlike in apply(), '_' belongs to the word here, so a needle "model" is not found in the key
    // "mac_model".
    if (find_word(clean, lower, lower_needles_[k], 0, true) != std::string::npos) tokens.push_back(entry.token);
  }
  return tokens;
}

// ---- Sanitizer ----

Sanitizer::Sanitizer(Identity identity) : identity_(std::move(identity)) {}

// Gives each session id a short number that stays the same across calls: the first is "s1", the
// next new one "s2", and the first seen again is "s1" once more.
std::string Sanitizer::number_session_ids(std::string s) {
  static constexpr size_t kIdLength = 20;
  static constexpr size_t kDashAt = 8;
  std::string out;
  size_t copied = 0;
  // Every id has its '-' at a fixed place: look for dashes, not digits.
  for (size_t dash = s.find('-', kDashAt); dash != std::string::npos; dash = s.find('-', dash + 1)) {
    const size_t i = dash - kDashAt;
    // A dash whose id would begin inside the part already replaced cannot start another.
    if (i < copied) continue;
    // An id with a letter or digit directly before or after it is part of something longer and is
    // left alone.
    const bool match = (i == 0 || !is_ascii_alnum(s[i - 1])) && is_session_id_at(s, i) &&
                       (i + kIdLength == s.size() || !is_ascii_alnum(s[i + kIdLength]));
    if (!match) continue;
    const std::string id = s.substr(i, kIdLength);
    std::string number;
    if (auto it = session_index_.find(id); it != session_index_.end()) {
      number = "s" + std::to_string(it->second);
    } else if (session_ids_.size() < kMaxSessionIds) {
      session_ids_.push_back(id);
      session_index_.emplace(id, session_ids_.size());
      number = "s" + std::to_string(session_ids_.size());
    } else {
      // Once the table is full, new ids share "s?", while those already in it keep their numbers.
      number = "s?";
    }
    out.append(s, copied, i - copied);
    out.append(number);
    copied = i + kIdLength;
    // The loop searches from dash + 1, which is now the first byte after the id.
    dash = copied - 1;
  }
  if (copied == 0) return s;
  out.append(s, copied);
  return out;
}

std::string Sanitizer::text(std::string_view input) {
  // The same values go as in diagnostics() and apply(): encoded paths are
  // decoded, credentials go, and a name joined to another word by '_' is still a name.
  std::string s = first_steps(repair_utf8(input));
  replace_newlines(s);
  // A name glued to its neighbours stays, but the rules may free it: look again at the end.
  const bool named = identity_.occurs_anywhere(s);
  if (named) s = identity_.replace_found(std::move(s), false, false);
  s = number_session_ids(std::move(s));
  s = redact_fields_and_quotes(s, Mode::Text);
  s = redact_tokens(s, Mode::Text);
  if (named) s = identity_.apply_with(std::move(s), false, true);
  s = cut_chars(std::move(s), kTextLimit);
  // The cut may free a glued name too; replacing it can add a few characters.
  if (named) s = identity_.apply_with(std::move(s), false, true);
  return s;
}

std::optional<std::string> Sanitizer::line(std::string_view target, std::string_view message) {
  // A line from a clipboard target is dropped whole, whatever its message says.
  if (is_clipboard_target(target)) return std::nullopt;
  return text(message);
}

// Unlike text(), this changes no member, so session ids are not numbered here.
std::string Sanitizer::diagnostics(std::string_view log_line) const {
  // The input is cut before the costlier steps, so a very long line cannot make them slow.
  std::string s = first_chars(repair_utf8(log_line), kDiagnosticsInputLimit);
  replace_newlines(s);
  s = first_steps(std::move(s));
  const bool named = identity_.occurs_anywhere(s);
  if (named) s = identity_.replace_found(std::move(s), false, false);
  s = redact_fields_and_quotes(s, Mode::Diagnostics);
  s = redact_tokens(s, Mode::Diagnostics);
  // Runs only if a needle occurred before the rules. Bracketed words are kept this time, so
  // placeholders are not rewritten.
  if (named) s = identity_.apply_with(std::move(s), false, true);
  s = cut_chars(std::move(s), kDiagnosticsLimit);
  if (named) s = identity_.apply_with(std::move(s), false, true);
  return s;
}

}  // namespace brindor::crash::sanitize

namespace brindor::crash {

// Only the part after the first ": " is searched for names, so the prefix of time, level and
// module keeps its form. A line without that separator is treated as all message.
std::string scrub_line(std::string_view line, const sanitize::Identity& identity) {
  const std::string clean = sanitize::repair_utf8(line);
  const size_t colon = clean.find(": ");
  if (colon == std::string::npos) return identity.apply(clean);
  return clean.substr(0, colon + 2) + identity.apply(std::string_view(clean).substr(colon + 2));
}

}  // namespace brindor::crash
