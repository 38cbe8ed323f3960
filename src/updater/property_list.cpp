/*
 * Turns the bytes of a property list into its top-level string members, choosing the reader by how
 * the bytes begin. Binary and XML input goes to libplist, whose tree is copied from and then
 * freed; the rest passes a UTF-8 check and goes to TextParser, a recursive-descent parser over a
 * view of the caller's bytes. Its methods share one cursor, line count and failure flag: the first
 * failure sticks, and callers test failed_ and unwind. Nested containers are checked for syntax,
 * but their contents are dropped.
 */
#include "updater/property_list.h"

#include <memory>
#include <optional>

#include <fmt/format.h>
#include <plist/plist.h>

#include "util/utf8.h"

namespace brindor::updater::property_list {

namespace {

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// Deeper nesting than any bundle's Info.plist, shallow enough for the stack.
constexpr int kMaxDepth = 256;

struct PlistDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, PlistDeleter>;

// A root that is no dictionary gives an empty result, not an error. The map holds copies, so it
// outlives the tree.
TopLevel top_level_of(plist_t root) {
  TopLevel out;
  if (plist_get_node_type(root) != PLIST_DICT) return out;
  out.is_dictionary = true;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(root, &it);
  while (it) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root, it, &key, &value);
    // libplist leaves the key null once the members run out; this is the loop's normal exit.
    if (!key) break;
    if (value && plist_get_node_type(value) == PLIST_STRING) {
      // The text still belongs to the node and must not be freed here, unlike the key and the
      // iterator, which the caller frees.
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(value, &length);
      if (text) out.strings[key] = std::string(text, length);
    }
    free(key);
  }
  free(it);
  return out;
}

std::expected<TopLevel, std::string> read_with_libplist(std::string_view bytes, bool binary) {
  plist_t root = nullptr;
  const auto length = static_cast<uint32_t>(bytes.size());
  if (binary) {
    plist_from_bin(bytes.data(), length, &root);
  } else {
    plist_from_xml(bytes.data(), length, &root);
  }
  // Owns the tree from here on, so it is freed on return, after top_level_of has copied the
  // strings; a null root is never passed to the deleter.
  Node held(root);
  if (!root) return std::unexpected(std::string(binary ? "not a valid binary property list" : "not a valid XML property list"));
  return top_level_of(root);
}

// Plain text may also begin with '<', as data does: "<0fbd>" has a hex digit next and stays plain
// text, while "<?xml", "<!DOCTYPE" and "<plist" match. None of '?', '!' and 'p' is a hex digit, so
// valid data is not taken for XML.
bool looks_like_xml(std::string_view bytes) {
  if (bytes.starts_with(kUtf8Bom)) bytes.remove_prefix(kUtf8Bom.size());
  const size_t first = bytes.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && bytes[first] == '<' && first + 1 < bytes.size() &&
         (bytes[first + 1] == '?' || bytes[first + 1] == '!' || bytes[first + 1] == 'p');
}

bool is_bare_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
         c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

// Serves as test and conversion in one: -1 means the character is no hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Picks the length by the size of the code point: 0xE9 takes two bytes, C3 A9. Surrogates are not
// checked here; quoted() must pair them first.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// One value of the plain-text form; strings come back, containers are
// walked and dropped unless they are the top-level dictionary.
class TextParser {
 public:
  explicit TextParser(std::string_view text) : text_(text) {}

  std::expected<TopLevel, std::string> run() {
    skip_blank();
    if (failed_) return fail_result();
    if (at_end()) return std::unexpected(std::string("empty property list"));
    TopLevel top;
    if (peek() == '{') {
      top.is_dictionary = true;
      dictionary(0, &top.strings);
    } else {
      // A top-level string, array or data is parsed for its syntax alone; is_dictionary stays
      // false and no strings come back.
      value(0);
    }
    if (failed_) return fail_result();
    skip_blank();
    if (failed_) return fail_result();
    if (!at_end()) return std::unexpected(message("unexpected text after the top-level value"));
    return top;
  }

 private:
  bool at_end() const { return at_ >= text_.size(); }
  // Callers must have ruled out at_end() first; the same holds for advance().
  char peek() const { return text_[at_]; }
  std::expected<TopLevel, std::string> fail_result() const { return std::unexpected(error_); }

  // The line is where the cursor stands, so an unterminated string is reported at the end of the
  // text, not at its opening quote.
  std::string message(std::string_view what) const { return fmt::format("line {}: {}", line_, what); }
  // Later calls change nothing, so the message names the first cause and not a consequence met
  // while unwinding.
  void fail(std::string_view what) {
    if (failed_) return;
    failed_ = true;
    error_ = message(what);
  }

  // Everything that moves the cursor comes through here; a direct change of at_ would lose count
  // of the lines.
  void advance() {
    if (text_[at_] == '\n') ++line_;
    ++at_;
  }

  void skip_blank() {
    while (!at_end()) {
      const char c = peek();
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        advance();
      } else if (text_.substr(at_).starts_with("//")) {
        while (!at_end() && peek() != '\n') advance();
      } else if (text_.substr(at_).starts_with("/*")) {
        const size_t end = text_.find("*/", at_ + 2);
        if (end == std::string_view::npos) return fail("unterminated comment");
        while (at_ < end + 2) advance();
      } else {
        return;
      }
    }
  }

  bool expect(char c, std::string_view what) {
    skip_blank();
    if (failed_) return false;
    if (at_end() || peek() != c) {
      fail(what);
      return false;
    }
    advance();
    return true;
  }

  // A value: its string when it is one.
  std::optional<std::string> value(int depth) {
    // Bounds the recursion. Members of the top-level dictionary are at depth 0 and each container
    // inside adds one, so a value at depth 256 is still read and one at 257 is refused.
    if (depth > kMaxDepth) {
      fail("nested too deeply");
      return std::nullopt;
    }
    skip_blank();
    if (failed_) return std::nullopt;
    if (at_end()) {
      fail("unexpected end of the text, expected a value");
      return std::nullopt;
    }
    switch (peek()) {
      case '{': dictionary(depth + 1, nullptr); return std::nullopt;
      case '(': array(depth + 1); return std::nullopt;
      case '<': data(); return std::nullopt;
      case '"':
      case '\'': return quoted();
      default:
        if (is_bare_char(peek())) return bare();
        fail(fmt::format("unexpected character '{}'", peek()));
        return std::nullopt;
    }
  }

  // For dictionary keys, which may be quoted or bare but never a container or data.
  std::optional<std::string> string_token(std::string_view what) {
    skip_blank();
    if (failed_) return std::nullopt;
    if (!at_end() && (peek() == '"' || peek() == '\'')) return quoted();
    if (!at_end() && is_bare_char(peek())) return bare();
    fail(what);
    return std::nullopt;
  }

  // Expects the cursor on '{'. Only the top-level call passes a map; for nested dictionaries
  // strings is null and the members are parsed and dropped.
  void dictionary(int depth, std::map<std::string, std::string>* strings) {
    advance();  // '{'
    while (true) {
      skip_blank();
      if (failed_) return;
      if (at_end()) return fail("unterminated dictionary");
      if (peek() == '}') {
        advance();
        return;
      }
      auto key = string_token("expected a string key in a dictionary");
      if (!key) return;
      if (!expect('=', "expected '=' after a dictionary key")) return;
      auto member = value(depth);
      // An empty member means either a value that is not a string or a failure; only failed_ tells
      // them apart.
      if (failed_) return;
      if (!expect(';', "expected ';' after a dictionary member")) return;
      if (!strings) continue;
      if (member) {
        (*strings)[*key] = std::move(*member);
      } else {
        strings->erase(*key);  // the last of repeated keys wins, whatever its kind
      }
    }
  }

  // Accepts "()", "(a, b)" and "(a, b,)", but not "(,)": after the first bracket or a comma there
  // must be a value or the closing bracket.
  void array(int depth) {
    advance();  // '('
    skip_blank();
    if (failed_) return;
    if (!at_end() && peek() == ')') {
      advance();
      return;
    }
    while (true) {
      value(depth);
      if (failed_) return;
      skip_blank();
      if (failed_) return;
      if (at_end()) return fail("unterminated array");
      if (peek() == ')') {
        advance();
        return;
      }
      if (peek() != ',') return fail("expected ',' or ')' in an array");
      advance();
      skip_blank();
      if (failed_) return;
      if (!at_end() && peek() == ')') {  // a trailing comma
        advance();
        return;
      }
    }
  }

  // Counts digits without keeping the bytes. Blanks and comments may stand between digits, so
  // "<0fbd 77>" is six digits, three bytes.
  void data() {
    advance();  // '<'
    int digits = 0;
    while (true) {
      skip_blank();
      if (failed_) return;
      if (at_end()) return fail("unterminated data");
      if (peek() == '>') {
        advance();
        if (digits % 2 != 0) return fail("data with an odd number of hex digits");
        return;
      }
      if (hex_value(peek()) < 0) return fail("expected a hex digit in data");
      ++digits;
      advance();
    }
  }

  std::string bare() {
    const size_t start = at_;
    while (!at_end() && is_bare_char(peek())) advance();
    return std::string(text_.substr(start, at_ - start));
  }

  // Only the quote that opened the string closes it; the other kind is ordinary text. Unescaped
  // bytes, newlines included, are copied as they are, which relies on read_text() having checked
  // the UTF-8.
  std::optional<std::string> quoted() {
    const char quote = peek();
    advance();
    std::string out;
    char32_t high_surrogate = 0;  // 0: none pending
    while (true) {
      if (at_end()) {
        fail("unterminated string");
        return std::nullopt;
      }
      const char c = peek();
      if (c == quote) {
        advance();
        break;
      }
      if (c != '\\') {
        if (high_surrogate != 0) {
          fail("a lone high surrogate in \\U escapes");
          return std::nullopt;
        }
        out += c;
        advance();
        continue;
      }
      advance();
      if (at_end()) {
        fail("unterminated string");
        return std::nullopt;
      }
      const char e = peek();
      advance();
      switch (e) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case 'U': {
          char32_t unit = 0;
          int n = 0;
          // Takes one to four digits and stops at the first other character, so "\U41" before a
          // space gives 'A'.
          while (n < 4 && !at_end() && hex_value(peek()) >= 0) {
            unit = unit * 16 + static_cast<char32_t>(hex_value(peek()));
            advance();
            ++n;
          }
          if (n == 0) {
            fail("\\U without hex digits");
            return std::nullopt;
          }
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            high_surrogate = unit;
            // Goes round the loop past the check below the switch, which would otherwise refuse
            // the half pair before its second escape is read.
            continue;
          }
          if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (high_surrogate == 0) {
              fail("a lone low surrogate in \\U escapes");
              return std::nullopt;
            }
            // Joins the pair: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            append_utf8(out, 0x10000 + ((high_surrogate - 0xD800) << 10) + (unit - 0xDC00));
            high_surrogate = 0;
            continue;
          }
          append_utf8(out, unit);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            char32_t code = static_cast<char32_t>(e - '0');
            // At most three octal digits, the value taken as a code point: "\351" is 233, written
            // as the two bytes C3 A9.
            for (int n = 1; n < 3 && !at_end() && peek() >= '0' && peek() <= '7'; ++n) {
              code = code * 8 + static_cast<char32_t>(peek() - '0');
              advance();
            }
            append_utf8(out, code);
          } else {
            out += e;  // \" \\ \' and any other character stand for themselves
          }
      }
      // Reached after any escape that did not complete a pair, so a pending high surrogate cannot
      // be followed by, say, "\n".
      if (high_surrogate != 0) {
        fail("a lone high surrogate in \\U escapes");
        return std::nullopt;
      }
    }
    if (high_surrogate != 0) {
      fail("a lone high surrogate in \\U escapes");
      return std::nullopt;
    }
    return out;
  }

  std::string_view text_;
  size_t at_ = 0;
  int line_ = 1;
  bool failed_ = false;
  std::string error_;
};

}  // namespace

std::expected<TopLevel, std::string> read_text(std::string_view text) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  if (!util::is_valid_utf8(text)) return std::unexpected(std::string("the text is not UTF-8"));
  return TextParser(text).run();
}

std::expected<TopLevel, std::string> read(std::string_view bytes) {
  // Must come before the plain-text fallback: the magic consists of bare characters, which
  // TextParser would accept as the start of a string.
  if (bytes.starts_with(kBinaryMagic)) return read_with_libplist(bytes, true);
  if (looks_like_xml(bytes)) return read_with_libplist(bytes, false);
  return read_text(bytes);
}

}  // namespace brindor::updater::property_list
