/*
 * Parses JSON text by recursive descent into a tree of Node, and can turn that tree into a generic
 * value. A Parser holds the input and one position, at_, that only moves forward; value looks at
 * the next byte and hands over to the method for that kind, and object and array call value again
 * for what they contain. A broken rule throws Fault from whatever depth it is found at, and
 * parse_strict_tree turns that into nullopt, so a half-built tree never gets out.
 */
#include "recordings/model/json_reader.h"

#include <charconv>
#include <unordered_set>

namespace brindor::recordings::model::detail {

// A linear scan with exact comparison. The first match is the only one, as the parser refuses
// repeated keys. The pointer leads into this node's own member list and is valid only while that
// list is.
const Node* Node::find(std::string_view key) const {
  for (const auto& [k, v] : members_) {
    if (k == key) return &v;
  }
  return nullptr;
}

namespace {

struct Fault {};
[[noreturn]] void fault() { throw Fault{}; }

// Appends the UTF-8 bytes of one code point: U+00E9 gives 0xC0 | 0x03 and 0x80 | 0x29, so C3 A9.
// The caller has already ruled out lone surrogates.
void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

class Parser {
 public:
  Parser(std::string_view in, size_t max_depth) : in_(in), max_depth_(max_depth) {}

  Node document() {
    Node out;
    value(out, 0);
    skip_space();
    // Only white space may follow the value, so "1 2" is refused, and so is "01", where number
    // stops after the 0.
    if (at_ != in_.size()) fault();
    return out;
  }

 private:
  // Gives 0 at the end of the input. No token starts with 0, so a comparison with an expected
  // character fails there without a separate bounds check.
  unsigned char peek() const { return at_ < in_.size() ? static_cast<unsigned char>(in_[at_]) : 0; }
  bool more() const { return at_ < in_.size(); }

  void skip_space() {
    while (more()) {
      const char c = in_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++at_;
    }
  }

  void expect(char c) {
    if (!more() || in_[at_] != c) fault();
    ++at_;
  }

  void literal(std::string_view word) {
    if (in_.substr(at_, word.size()) != word) fault();
    at_ += word.size();
  }

  // out must be a fresh Node, since the cases set only what differs from its defaults: false, for
  // one, leaves unsigned_ at 0.
  void value(Node& out, size_t depth) {
    skip_space();
    switch (peek()) {
      case '{': object(out, depth + 1); break;
      case '[': array(out, depth + 1); break;
      case '"':
        out.kind_ = Node::Kind::String;
        string(out.text_);
        break;
      case 't':
        literal("true");
        out.kind_ = Node::Kind::Bool;
        out.unsigned_ = 1;
        break;
      case 'f':
        literal("false");
        out.kind_ = Node::Kind::Bool;
        break;
      case 'n':
        literal("null");
        out.kind_ = Node::Kind::Null;
        break;
      // The end of the input and stray characters land here too, and number refuses them.
      default: number(out); break;
    }
  }

  void object(Node& out, size_t depth) {
    // The outermost object or array has depth 1, so with max_depth_ at 1 "[]" passes and "[[]]"
    // fails. This also bounds the recursion.
    if (depth > max_depth_) fault();
    ++at_;
    out.kind_ = Node::Kind::Object;
    out.members_.reserve(4);  // most records have a few keys; saves the first regrowths
    skip_space();
    if (peek() == '}') {
      ++at_;
      return;
    }
    std::unordered_set<std::string> big;  // only for objects with many keys
    while (true) {
      skip_space();
      // After a comma this refuses a "}" as well, so a trailing comma fails.
      if (peek() != '"') fault();
      auto& member = out.members_.emplace_back();
      string(member.first);
      refuse_repeat(out.members_, big);
      skip_space();
      expect(':');
      value(member.second, depth);  // in place: a moved Node costs as much as a small parse
      skip_space();
      if (peek() == ',') {
        ++at_;
        continue;
      }
      expect('}');
      return;
    }
  }

  // Checks the newest key against the earlier ones. Up to 24 members it compares them in turn; the
  // 25th key first loads the 24 before it into big, and from then on each key costs one set
  // lookup, which keeps a large object from taking quadratic time. big must belong to this one
  // object.
  static void refuse_repeat(const std::vector<Node::Member>& members, std::unordered_set<std::string>& big) {
    constexpr size_t kLinear = 24;
    const auto& key = members.back().first;
    if (members.size() <= kLinear) {
      for (size_t i = 0; i + 1 < members.size(); ++i) {
        if (members[i].first == key) fault();
      }
      return;
    }
    if (big.empty()) {
      for (size_t i = 0; i + 1 < members.size(); ++i) big.insert(members[i].first);
    }
    if (!big.insert(key).second) fault();
  }

  void array(Node& out, size_t depth) {
    if (depth > max_depth_) fault();
    ++at_;
    out.kind_ = Node::Kind::Array;
    skip_space();
    if (peek() == ']') {
      ++at_;
      return;
    }
    while (true) {
      out.elements_.emplace_back();
      value(out.elements_.back(), depth);
      skip_space();
      if (peek() == ',') {
        ++at_;
        continue;
      }
      expect(']');
      return;
    }
  }

  void number(Node& out) {
    const size_t start = at_;
    bool negative = false;
    bool fraction = false;
    if (peek() == '-') {
      negative = true;
      ++at_;
    }
    if (peek() == '0') {
      ++at_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++at_;
    } else {
      fault();
    }
    if (peek() == '.') {
      fraction = true;
      ++at_;
      if (!(peek() >= '0' && peek() <= '9')) fault();
      while (peek() >= '0' && peek() <= '9') ++at_;
    }
    if (peek() == 'e' || peek() == 'E') {
      fraction = true;
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!(peek() >= '0' && peek() <= '9')) fault();
      while (peek() >= '0' && peek() <= '9') ++at_;
    }
    const auto written = in_.substr(start, at_ - start);
    uint64_t v = 0;
    // from_chars stops at the first character it cannot use: "12.5" gives 12 without an error. It
    // also takes no minus sign for an unsigned type. So negative and fraction have to be tested
    // beside ec.
    const auto [end, ec] = std::from_chars(written.data(), written.data() + written.size(), v);
    if (!negative && !fraction && ec == std::errc()) {
      out.kind_ = Node::Kind::Unsigned;
      out.unsigned_ = v;
      return;
    }
    // Kept only as written; beyond 64 bits an integer counts as a fraction.
    out.kind_ = negative && !fraction && ec != std::errc::result_out_of_range ? Node::Kind::Negative : Node::Kind::Fraction;
    out.text_.assign(written);
  }

  uint32_t hex4() {
    if (at_ + 4 > in_.size()) fault();
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = in_[at_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f') v |= uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= uint32_t(c - 'A' + 10);
      else fault();
    }
    return v;
  }

  void escape(std::string& out) {
    if (!more()) fault();
    const char c = in_[at_++];
    switch (c) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        uint32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fault();  // a lone low surrogate
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (in_.substr(at_, 2) != "\\u") fault();
          at_ += 2;
          const uint32_t low = hex4();
          if (low < 0xDC00 || low > 0xDFFF) fault();
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        put_utf8(out, cp);
        break;
      }
      default: fault();
    }
  }

  // One multi-byte UTF-8 sequence: shortest form, no surrogates, at most U+10FFFF.
  void utf8_sequence(std::string& out) {
    const auto b0 = peek();
    size_t n = 0;
    uint32_t cp = 0;
    // C0 and C1 could only begin overlong forms of ASCII, so the range starts at C2; a
    // continuation byte (80 to BF) cannot start a sequence either.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      n = 2;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      n = 3;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      n = 4;
      cp = b0 & 0x07;
    } else {
      fault();
    }
    if (at_ + n > in_.size()) fault();
    for (size_t i = 1; i < n; ++i) {
      const auto b = static_cast<unsigned char>(in_[at_ + i]);
      if ((b & 0xC0) != 0x80) fault();
      cp = (cp << 6) | (b & 0x3F);
    }
    // The lead byte alone does not settle it: E0 80 80 decodes to 0, which is not the shortest
    // form, and F4 90 80 80 decodes to 0x110000, past the last code point.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fault();
    out.append(in_.substr(at_, n));
    at_ += n;
  }

  void string(std::string& out) {
    ++at_;  // the opening quote
    while (true) {
      // Copy a run of plain ASCII at once.
      const size_t run = at_;
      while (more()) {
        const auto c = peek();
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++at_;
      }
      out.append(in_.substr(run, at_ - run));
      if (!more()) fault();
      const auto c = peek();
      if (c == '"') {
        ++at_;
        return;
      }
      if (c == '\\') {
        ++at_;
        escape(out);
      } else if (c < 0x20) {
        fault();
      } else {
        utf8_sequence(out);
      }
    }
  }

  std::string_view in_;
  size_t max_depth_;
  size_t at_ = 0;
};

std::optional<Node> parse_strict_tree(std::string_view bytes, size_t max_depth) {
  // Only Fault becomes nullopt; another exception, such as a failed allocation, passes on to the
  // caller.
  try {
    return Parser(bytes, max_depth).document();
  } catch (const Fault&) {
    return std::nullopt;
  }
}

util::OrderedJson to_ordered_json(const Node& node) {
  using K = Node::Kind;
  switch (node.kind()) {
    case K::Null: return nullptr;
    case K::Bool: return node.boolean();
    case K::Unsigned: return node.unsigned_value();
    case K::Negative:
    case K::Fraction: return util::OrderedJson::parse(node.text());  // written by the grammar above
    case K::String: return node.text();
    case K::Array: {
      auto out = util::OrderedJson::array();
      for (const auto& e : node.elements()) out.push_back(to_ordered_json(e));
      return out;
    }
    case K::Object: {
      auto out = util::OrderedJson::object();
      // Keys in a parsed node are distinct, so no assignment here overwrites an earlier one.
      for (const auto& [k, v] : node.members()) out[k] = to_ordered_json(v);
      return out;
    }
  }
  return nullptr;
}

}  // namespace brindor::recordings::model::detail
