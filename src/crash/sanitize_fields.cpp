/*
 * Replaces quoted text and the values of known `key=value` fields with placeholders, in one
 * left-to-right pass over the input. FieldPass copies plain stretches unchanged and, at each quote
 * or '=', lets one rule decide how much input to consume and what to write. The rules look for a
 * key at the end of the output written so far, so output must be appended strictly in order.
 * Values of known keys are replaced in both modes; a quote without a known key is replaced in Text
 * mode and kept as written in Diagnostics mode. Closing positions are remembered between rules, so
 * input full of unclosed quotes is not searched again from every quote.
 */
#include "crash/sanitize_fields.h"

#include <array>

namespace brindor::crash::sanitize {

namespace {

constexpr std::string_view kDevicePlaceholder = "[device]";
constexpr std::string_view kAppPlaceholder = "[app]";
constexpr std::string_view kTextPlaceholder = "[text]";
constexpr std::string_view kPathPlaceholder = "[path]";

using namespace std::string_view_literals;
// Keys in these three lists match as whole words in any ASCII case. A new key must consist of
// is_key_char characters and fit the length check in key_class, or it will never be found.
constexpr std::array kDeviceKeys = {"preferred"sv,   "devices"sv,    "device"sv,    "input"sv, "output"sv, "mic"sv,
                                    "audio_input"sv, "microphone"sv, "requested"sv, "held"sv,  "saved"sv,  "checked"sv};
constexpr std::array kAppKeys = {"frontmost"sv, "app"sv,       "target_app"sv,   "target_app_name"sv,
                                 "bundle"sv,    "bundle_id"sv, "receiving_app"sv};
constexpr std::array kTextKeys = {"text"sv,         "transcript"sv, "clipboard"sv, "title"sv,
                                  "window_title"sv, "prompt"sv,     "words"sv,     "vocab"sv};

// U+2018 / U+2019 and U+201C / U+201D in UTF-8.
constexpr std::string_view kLeftSingle = "\xE2\x80\x98";
constexpr std::string_view kRightSingle = "\xE2\x80\x99";
constexpr std::string_view kLeftDouble = "\xE2\x80\x9C";
constexpr std::string_view kRightDouble = "\xE2\x80\x9D";

constexpr std::string_view kSomeOpen = "Some(";
constexpr std::string_view kNone = "None";

template <size_t N>
bool in_keys(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (const std::string_view k : keys) {
    if (ascii_iequals(key, k)) return true;
  }
  return false;
}

// What may stand between a key and its quoted value. With these skipped, `title: "x"`, `title =
// "x"` and `title ("x")` all lead back to `title`.
bool is_key_skip(char c) { return c == ' ' || c == '(' || c == ':' || c == '='; }

// Characters that may follow a closing single quote.
bool closes_after(char c) {
  switch (c) {
    case ')':
    case ',':
    case '.':
    case ':':
    case ';':
    case '?':
    case ']':
    case '}': return true;
    default: return false;
  }
}

// Tells a closing quote from an apostrophe by what follows it: end of text, closing punctuation or
// white space. In `'it's here'` the second mark is followed by 's', so it does not close; the last
// one does.
bool ends_quote_at(std::string_view s, size_t after) {
  if (after >= s.size()) return true;
  if (closes_after(s[after])) return true;
  return is_white_space(decode_at(s, after).cp);
}

// The closing double quote at or after `from`, honouring backslash escapes.
std::optional<size_t> closing_double(std::string_view s, size_t from) {
  for (size_t j = from; j < s.size(); ++j) {
    if (s[j] == '\\') {
      // Skips the escaped byte, so `\"` does not close the quote and `\\` does not escape the
      // quote after it. A backslash at the very end just ends the loop.
      ++j;
      continue;
    }
    if (s[j] == '"') return j;
  }
  return std::nullopt;
}

// Whether a backticked value reads as a code name, which is kept even in Text mode. The character
// set comes first: `io::Error` and `main()` pass, while one space or slash is enough to make the
// value free text.
bool is_code_span(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v) {
    const bool ok =
        is_ascii_alnum(c) || c == '&' || c == '(' || c == ')' || c == ':' || c == '<' || c == '>' || c == '_';
    if (!ok) return false;
  }
  if (v.find("::") != std::string_view::npos) return true;
  if (v.size() > 1 && v.ends_with("()")) return true;
  return v == "None" || v == "Some" || v == "Err" || v == "Ok";
}

bool field_value_stop(char c) { return c == ')' || c == ',' || c == ';' || c == ']' || c == '}'; }

// Where an unquoted value of a key of class `cls` ends, trailing white space left out.
size_t unquoted_value_end(std::string_view s, size_t from, KeyClass cls) {
  size_t i = from;
  while (i < s.size()) {
    // A placeholder an earlier pass wrote is part of the value, its ']' too.
    if (const size_t n = s[i] == '[' ? placeholder_at_start(s.substr(i)) : 0; n > 0) {
      i += n;
      continue;
    }
    if (field_value_stop(s[i])) break;
    const auto d = decode_at(s, i);
    if (is_white_space(d.cp)) {
      // An App value is a single word, while Device and Text values may contain spaces and run on
      // to the next field or stop character.
      if (cls == KeyClass::App) break;
      // A white-space run followed by `name=` starts the next field.
      size_t j = i;
      while (j < s.size()) {
        const auto w = decode_at(s, j);
        if (!is_white_space(w.cp)) break;
        j += w.len;
      }
      size_t k = j;
      while (k < s.size() && is_key_char(s[k])) ++k;
      // Leaves i before the white space, so the separator survives: `device=USB Mic rate=48000`
      // ends after "Mic" and comes out as `device=[device] rate=48000`.
      if (k > j && k < s.size() && s[k] == '=') break;
      i = j;
      continue;
    }
    i += d.len;
  }
  // Trailing white space is not part of the value.
  size_t end = i;
  // Needed when the white space was followed by a stop character or the end of the text: for
  // `device=Mic )` the loop above halts at ')', and the space must stay outside the value.
  while (end > from) {
    const size_t p = prev_start(s, end);
    if (!is_white_space(decode_at(s, p).cp)) break;
    end = p;
  }
  return end;
}

// The bytes a rule of the pass starts at: quotes, '=' and the lead byte of U+2018 / U+201C.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> special{};
  for (const unsigned char c : {'"', '\'', '`', '=', '\xE2'}) special[c] = true;
  return special;
}();
bool is_special(char c) { return kSpecial[static_cast<unsigned char>(c)]; }

// The first position at or after a start that satisfies a fixed test. The pass
// asks with rising starts, so a remembered answer that still lies ahead is
// reused; that keeps long texts full of unclosed quotes linear.
class FirstFrom {
 public:
  template <class Search>
  size_t get(size_t from, Search search) {
    // An answer of 40 found from 10 also holds for a start of 25, as nothing matched in between; a
    // start of 41 searches again. "Not found" holds for every later start. This is true only while
    // one object is always asked with the same test.
    if (asked_ && from >= from_ && (found_ == std::string_view::npos || found_ >= from)) return found_;
    asked_ = true;
    from_ = from;
    found_ = search(from);
    return found_;
  }

 private:
  bool asked_ = false;
  size_t from_ = 0;
  size_t found_ = std::string_view::npos;
};

size_t or_npos(std::optional<size_t> p) { return p.value_or(std::string_view::npos); }

class FieldPass {
 public:
  FieldPass(std::string_view s, Mode mode) : s_(s), mode_(mode) { out_.reserve(s.size()); }

  std::string run() {
    size_t i = 0;
    while (i < s_.size()) {
      // No rule can start inside a plain stretch, so it is copied whole. Stopping on an E2 byte is
      // harmless there: it never splits a character in the output, since the bytes after it are
      // appended next.
      size_t next = i;
      while (next < s_.size() && !is_special(s_[next])) ++next;
      if (next == s_.size()) {
        out_.append(s_.substr(i));
        break;
      }
      out_.append(s_.substr(i, next - i));
      i = next;
      std::optional<size_t> after;
      switch (s_[i]) {
        case '"': after = double_quote(i); break;
        case '\'': after = single_quote(i); break;
        case '`': after = backtick(i); break;
        case '=': after = field(i); break;
        default: after = typographic(i); break;
      }
      if (!after) return std::move(out_);  // the rest of the text was one value
      i = *after;
    }
    return std::move(out_);
  }

 private:
  // An unterminated quote at `i`: the rest is one value when a letter or digit
  // follows; otherwise the quote is kept. Answers nullopt when the pass ends.
  std::optional<size_t> unterminated(size_t i, size_t quote_len) {
    if (alnum_from(i + quote_len)) {
      // In Text mode `said "hello there` becomes `said [text]`. The view handed over as the whole
      // includes the opening quote, so Diagnostics mode can return the rest exactly as it was.
      out_ += quote_out(out_, s_.substr(i + quote_len), s_.substr(i), mode_);
      return std::nullopt;
    }
    out_.append(s_.substr(i, quote_len));
    return i + quote_len;
  }

  std::optional<size_t> double_quote(size_t i) {
    const auto close = closing_double_at(i + 1);
    if (!close) return unterminated(i, 1);
    const std::string_view inner = s_.substr(i + 1, *close - i - 1);
    size_t after = *close + 1;
    if (mode_ == Mode::Diagnostics) {
      out_ += quote_out(out_, inner, s_.substr(i, after - i), mode_);
      return after;
    }
    // Unwraps `Some("...")` so that the placeholder stands for the whole value: `device: Some("USB
    // Mic")` becomes `device: [device]`. The wrapper is removed from the output before
    // quoted_token looks for the key, and only when the ')' is there to be consumed with it.
    if (std::string_view(out_).ends_with(kSomeOpen) && after < s_.size() && s_[after] == ')') {
      out_.resize(out_.size() - kSomeOpen.size());
      ++after;
    }
    // An empty string reveals nothing and stays visible as empty; quoted_token would turn it into
    // a placeholder.
    if (inner.empty())
      out_ += "\"\"";
    else
      out_ += quoted_token(out_, inner);
    return after;
  }

  std::optional<size_t> single_quote(size_t i) {
    // A quote opens only at the start or after a separator, which keeps the apostrophe in "don't"
    // from starting a value. An unclosed single quote is copied and the pass goes on, unlike an
    // unclosed double quote, which may claim the rest.
    const bool can_open = i == 0 || s_[i - 1] == '\t' || s_[i - 1] == ' ' || s_[i - 1] == '(' || s_[i - 1] == ',' ||
                          s_[i - 1] == ':' || s_[i - 1] == '=' || s_[i - 1] == '[' || s_[i - 1] == '{';
    const auto close = can_open ? closing_single_at(i) : std::nullopt;
    if (!close) {
      out_.push_back('\'');
      return i + 1;
    }
    out_ += quote_out(out_, s_.substr(i + 1, *close - i - 1), s_.substr(i, *close + 1 - i), mode_);
    return *close + 1;
  }

  std::optional<size_t> backtick(size_t i) {
    const size_t close = backtick_.get(i + 1, [&](size_t f) { return s_.find('`', f); });
    const bool closed = close != std::string_view::npos;
    const std::string_view value = closed ? s_.substr(i + 1, close - i - 1) : s_.substr(i + 1);
    if (is_code_span(value)) {
      // Only the backtick is written here. The code-like rest returns to the main loop, so that
      // its bytes are copied by the usual route.
      if (!closed) {
        out_.push_back('`');
        return i + 1;
      }
      out_.append(s_.substr(i, close + 1 - i));
      return close + 1;
    }
    if (!closed) return unterminated(i, 1);
    out_ += quote_out(out_, value, s_.substr(i, close + 1 - i), mode_);
    return close + 1;
  }

  std::optional<size_t> typographic(size_t i) {
    const std::string_view rest = s_.substr(i);
    if (rest.starts_with(kLeftSingle)) {
      const size_t open_end = i + kLeftSingle.size();
      if (open_end < s_.size()) {
        // The search starts after the first quoted character, so a quoted value is never empty.
        // U+2019 also serves as an apostrophe, hence the ends_quote_at test; U+201D has no such
        // second use and closes at its first occurrence.
        const size_t min_close = open_end + decode_at(s_, open_end).len;
        const size_t p = right_single_.get(min_close, [&](size_t f) {
          for (size_t q = s_.find(kRightSingle, f); q != std::string_view::npos; q = s_.find(kRightSingle, q + 1)) {
            if (ends_quote_at(s_, q + kRightSingle.size())) return q;
          }
          return std::string_view::npos;
        });
        if (p != std::string_view::npos) {
          const size_t after = p + kRightSingle.size();
          out_ += quote_out(out_, s_.substr(open_end, p - open_end), s_.substr(i, after - i), mode_);
          return after;
        }
      }
      out_.append(kLeftSingle);
      return open_end;
    }
    if (rest.starts_with(kLeftDouble)) {
      const size_t open_end = i + kLeftDouble.size();
      const size_t p = right_double_.get(open_end, [&](size_t f) { return s_.find(kRightDouble, f); });
      if (p == std::string_view::npos) return unterminated(i, kLeftDouble.size());
      const size_t after = p + kRightDouble.size();
      out_ += quote_out(out_, s_.substr(open_end, p - open_end), s_.substr(i, after - i), mode_);
      return after;
    }
    // Other characters share the lead byte E2, such as the dash U+2014 (E2 80 94). This byte is
    // copied alone and its continuation bytes follow as plain text.
    out_.push_back(s_[i]);
    return i + 1;
  }

  // Handles '=' by classifying the key that directly precedes it in the output. Returning v
  // without writing a value hands the text after '=' back to the main loop, where the quote rules
  // still apply. With `device = "x"` the space leaves no key here, but the quote rule finds
  // `device` through preceding_key.
  std::optional<size_t> field(size_t i) {
    size_t b = out_.size();
    while (b > 0 && is_key_char(out_[b - 1])) --b;
    const KeyClass cls = key_class(std::string_view(out_).substr(b));
    out_.push_back('=');
    const size_t v = i + 1;
    if (cls == KeyClass::Other || v >= s_.size()) return v;
    const std::string_view placeholder = class_placeholder(cls);
    const std::string_view rest = s_.substr(v);
    // Only a placeholder that fills the value is kept. In `device=[user]'s Mic` more text follows
    // directly, so the whole value becomes `[device]`.
    if (const size_t n = placeholder_at_start(rest); n > 0 && value_ends_at(v + n)) {
      out_.append(rest.substr(0, n));  // a whole value an earlier pass wrote
      return v + n;
    }
    if (rest[0] == '"') {
      // An unterminated quote is left to the quote rule, which takes the rest.
      const auto close = closing_double_at(v + 1);
      if (!close) return v;
      out_ += placeholder;
      return *close + 1;
    }
    // Without a closing quote this falls through to the unquoted rule, which treats the mark as an
    // ordinary character: `title='tis late` becomes `title=[text]`.
    if (rest[0] == '\'') {
      if (const auto close = closing_single_at(v)) {
        out_ += placeholder;
        return *close + 1;
      }
    } else if (rest.starts_with(kSomeOpen) && rest.size() > kSomeOpen.size() && rest[kSomeOpen.size()] == '"') {
      const auto close = closing_double_at(v + kSomeOpen.size() + 1);
      if (!close) return v;
      out_ += placeholder;
      size_t after = *close + 1;
      if (after < s_.size() && s_[after] == ')') ++after;
      return after;
    } else if (rest.starts_with(kNone)) {
      return v;
    }
    const size_t end = unquoted_value_end(s_, v, cls);
    // An empty value, as in `device=, held=x`, gets no placeholder, so the output does not suggest
    // that something was there.
    if (end == v) return v;
    out_ += placeholder;
    return end;
  }

  bool value_ends_at(size_t p) const {
    return p >= s_.size() || field_value_stop(s_[p]) || is_white_space(decode_at(s_, p).cp);
  }

  // The closing double quote for a value starting at `from`; every caller starts
  // right after a quote, so escapes read the same from any such start.
  std::optional<size_t> closing_double_at(size_t from) {
    const size_t p = double_close_.get(from, [&](size_t f) { return or_npos(closing_double(s_, f)); });
    if (p == std::string_view::npos) return std::nullopt;
    return p;
  }

  // Follows the same rule as closing_single but remembers the answer; a change to one must be made
  // in the other, or fields and quotes will disagree with callers of that function.
  std::optional<size_t> closing_single_at(size_t open) {
    const size_t first = open + 1;
    if (first >= s_.size()) return std::nullopt;
    const size_t p = single_close_.get(first + decode_at(s_, first).len, [&](size_t f) {
      for (size_t q = s_.find('\'', f); q != std::string_view::npos; q = s_.find('\'', q + 1)) {
        if (ends_quote_at(s_, q + 1)) return q;
      }
      return std::string_view::npos;
    });
    if (p == std::string_view::npos) return std::nullopt;
    return p;
  }

  // Decodes whole code points, so an accented or non-Latin letter after an unclosed quote counts
  // as much as an ASCII one.
  bool alnum_from(size_t from) {
    return alnum_.get(from, [&](size_t f) {
      size_t i = f;
      while (i < s_.size()) {
        const auto d = decode_at(s_, i);
        if (is_alnum(d.cp)) return i;
        i += d.len;
      }
      return std::string_view::npos;
    }) != std::string_view::npos;
  }

  std::string_view s_;
  Mode mode_;
  std::string out_;
  // One memory per kind of search; sharing one between two rules would return positions found by
  // the wrong test.
  FirstFrom double_close_;
  FirstFrom single_close_;
  FirstFrom right_single_;
  FirstFrom right_double_;
  FirstFrom backtick_;
  FirstFrom alnum_;
};

}  // namespace

KeyClass key_class(std::string_view key) {
  // No key is shorter than 3 or longer than 15 bytes.
  if (key.size() < 3 || key.size() > 15) return KeyClass::Other;
  if (in_keys(kDeviceKeys, key)) return KeyClass::Device;
  if (in_keys(kAppKeys, key)) return KeyClass::App;
  if (in_keys(kTextKeys, key)) return KeyClass::Text;
  return KeyClass::Other;
}

std::string_view class_placeholder(KeyClass cls) {
  switch (cls) {
    case KeyClass::Device: return kDevicePlaceholder;
    case KeyClass::App: return kAppPlaceholder;
    case KeyClass::Text: return kTextPlaceholder;
    case KeyClass::Other: break;
  }
  // Other yields an empty view, so callers check the class before they write a placeholder.
  return {};
}

// Walks back from the end of the output over separators, then an optional `Some`, then separators
// again: `device: Some(` gives `device`. The result is a view into `out` and must be used before
// that buffer changes.
std::string_view preceding_key(std::string_view out) {
  size_t e = out.size();
  auto skip = [&] {
    while (e > 0 && is_key_skip(out[e - 1])) --e;
  };
  skip();
  if (e == 0) return {};
  if (e > 3 && out.substr(0, e).ends_with("Some")) {
    e -= 4;
    skip();
    if (e == 0) return {};
  }
  size_t b = e;
  while (b > 0 && is_key_char(out[b - 1])) --b;
  return out.substr(b, e - b);
}

// A known key decides first, whatever the value looks like. Otherwise the first character that is
// not white space does: `"/tmp/a b"` becomes `[path]`, other text `[text]`.
std::string quoted_token(std::string_view out, std::string_view inner) {
  const KeyClass cls = key_class(preceding_key(out));
  if (cls != KeyClass::Other) return std::string(class_placeholder(cls));
  size_t b = 0;
  while (b < inner.size()) {
    const auto d = decode_at(inner, b);
    if (!is_white_space(d.cp)) break;
    b += d.len;
  }
  if (b < inner.size() && (inner[b] == '/' || inner[b] == '~')) return std::string(kPathPlaceholder);
  return std::string(kTextPlaceholder);
}

std::string quote_out(std::string_view out, std::string_view inner, std::string_view whole, Mode mode) {
  if (mode == Mode::Text) return quoted_token(out, inner);
  // Steps over the closing quote of a quoted key. In `{"device": "USB Mic"}` Diagnostics mode has
  // already kept `"device"` as written, so the walk back reaches `device` and the value becomes
  // `[device]`.
  size_t e = out.size();
  while (e > 0 && is_key_skip(out[e - 1])) --e;
  while (e > 0 && out[e - 1] == '"') --e;
  const KeyClass cls = key_class(preceding_key(out.substr(0, e)));
  if (cls != KeyClass::Other) return std::string(class_placeholder(cls));
  return std::string(whole);
}

// Takes the index of the opening quote and returns that of the closing one. The character after
// the opening quote is never tested: for `'it's here'` and open = 0 the search starts at 2,
// rejects 3 and returns 10.
std::optional<size_t> closing_single(std::string_view text, size_t open) {
  const size_t first = open + 1;
  if (first >= text.size()) return std::nullopt;
  for (size_t p = text.find('\'', first + decode_at(text, first).len); p != std::string_view::npos;
       p = text.find('\'', p + 1)) {
    if (ends_quote_at(text, p + 1)) return p;
  }
  return std::nullopt;
}

std::string redact_fields_and_quotes(std::string_view text, Mode mode) { return FieldPass(text, mode).run(); }

}  // namespace brindor::crash::sanitize
