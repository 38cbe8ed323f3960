/*
 * Writes a transcript as JSON text by appending to one string, either indented for the file or
 * compact for a reply. The write functions walk the record in a fixed key order and leave commas,
 * line breaks and escaping to Pretty. Text that is not UTF-8 doesn't stop the walk; it clears a
 * flag that write_transcript reads at the end, and the output is then dropped for an error. The
 * transcript's other rules are not checked here.
 */
#include "recordings/model/transcript_writer.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "util/utf8.h"

namespace brindor::recordings::model {
namespace {

constexpr std::string_view kHex = "0123456789abcdef";

// JSON as the generic printer lays it out: two-space pretty (every member and
// element on its own line, empty arrays as []) or compact.
class Pretty {
 public:
  enum class Layout { Pretty, Compact };
  Pretty(std::string& out, Layout layout) : out_(out), compact_(layout == Layout::Compact) {}

  bool ok() const { return ok_; }

  // first_ means that nothing has been written yet inside the innermost open bracket.
  void open(char bracket) {
    out_ += bracket;
    ++depth_;
    first_ = true;
  }
  // The depth drops before the line break, so the closing bracket lines up with the line that
  // opened it. Setting first_ to false restores the parent's state, as the parent has just
  // received this child; that is why one flag is enough for any nesting.
  void close(char bracket) {
    --depth_;
    if (!first_) newline();
    out_ += bracket;
    first_ = false;
  }
  // The next element of an array.
  void element() {
    if (!first_) out_ += ',';
    newline();
    first_ = false;
  }
  // Calls element itself, so exactly one value must follow and no separate element call. The key
  // is not escaped and has to be plain text, as the literals below are.
  void key(std::string_view k) {
    element();
    out_ += '"';
    out_ += k;
    out_ += compact_ ? "\":" : "\": ";
  }
  void empty_array() { out_ += "[]"; }

  void text(std::string_view s) {
    if (!util::is_valid_utf8(s)) ok_ = false;
    out_ += '"';
    // Plain runs are copied whole; only quotes, backslashes and controls are escaped.
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      // Unsigned, because where char is signed the bytes of non-ASCII characters would be negative
      // and pass for control characters.
      const auto u = static_cast<unsigned char>(s[i]);
      if (u >= 0x20 && u != '"' && u != '\\') continue;
      out_.append(s.substr(run, i - run));
      escaped(s[i]);
      run = i + 1;
    }
    // Copies what follows the last escape. When the final character was escaped, run equals
    // s.size() and substr gives an empty view.
    out_.append(s.substr(run));
    out_ += '"';
  }
  void number(uint64_t n) {
    // The largest uint64_t has 20 digits, so the conversion always fits.
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    out_.append(buf, end);
  }
  void null() { out_ += "null"; }
  void optional_text(const std::optional<std::string>& s) { s ? text(*s) : null(); }

 private:
  void newline() {
    if (compact_) return;
    out_ += '\n';
    // Opens and closes must balance: a negative depth would turn into a huge count in the cast.
    out_.append(static_cast<size_t>(depth_) * 2, ' ');
  }
  void escaped(char c) {
    switch (c) {
      case '"': out_ += "\\\""; return;
      case '\\': out_ += "\\\\"; return;
      case '\b': out_ += "\\b"; return;
      case '\f': out_ += "\\f"; return;
      case '\n': out_ += "\\n"; return;
      case '\r': out_ += "\\r"; return;
      case '\t': out_ += "\\t"; return;
      default: break;
    }
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20) {
      out_ += c;
      return;
    }
    out_ += "\\u00";
    out_ += kHex[u >> 4];
    out_ += kHex[u & 0xF];
  }

  std::string& out_;
  const bool compact_;
  int depth_ = 0;
  bool first_ = true;
  bool ok_ = true;
};

void write_made_by(Pretty& p, const MadeBy& m) {
  p.open('{');
  p.key("path"), p.text(word(m.path));
  p.key("recognizer"), p.text(m.recognizer);
  p.key("separator"), p.optional_text(m.separator);
  p.key("echo"), p.text(m.echo);
  p.key("finished_at"), p.text(m.finished_at);
  p.close('}');
}

void write_speaker(Pretty& p, const Speaker& s) {
  p.open('{');
  p.key("id"), p.text(s.id);
  p.key("stream"), p.text(word(s.stream));
  p.key("kind"), p.text(word(s.kind));
  p.key("index");
  s.index ? p.number(*s.index) : p.null();
  p.key("name"), p.optional_text(s.name);
  p.close('}');
}

void write_word(Pretty& p, const Word& w) {
  p.open('{');
  p.key("t"), p.text(w.t);
  p.key("s"), p.number(w.s);
  p.key("e"), p.number(w.e);
  p.close('}');
}

void write_segment(Pretty& p, const Segment& s) {
  p.open('{');
  p.key("id"), p.text(s.id);
  p.key("stream"), p.text(word(s.stream));
  p.key("speaker"), p.text(s.speaker);
  p.key("start_ms"), p.number(s.start_ms);
  p.key("end_ms"), p.number(s.end_ms);
  p.key("text"), p.text(s.text);
  p.key("words");
  if (s.words.empty()) {
    p.empty_array();
  } else {
    p.open('[');
    // The comma operator runs element before the word is written, so the separator always comes
    // first.
    for (const auto& w : s.words) p.element(), write_word(p, w);
    p.close(']');
  }
  p.key("hidden"), p.optional_text(s.hidden);
  p.close('}');
}

template <class T, class Write>
void write_list(Pretty& p, const std::vector<T>& items, Write write) {
  if (items.empty()) return p.empty_array();
  p.open('[');
  for (const auto& item : items) p.element(), write(p, item);
  p.close(']');
}

std::expected<std::string, RecError> write_transcript(const Transcript& t, Pretty::Layout layout) {
  std::string out;
  // A rough guess that only saves reallocations: 10 segments reserve 12,512 bytes indented or
  // 7,512 compact, and the string still grows if that is too little.
  out.reserve(512 + t.segments.size() * (layout == Pretty::Layout::Pretty ? 1200 : 700));
  Pretty p(out, layout);
  p.open('{');
  p.key("schema"), p.number(t.schema);
  p.key("recording_id"), p.text(t.recording_id);
  p.key("revision"), p.number(t.revision);
  p.key("state"), p.text(word(t.state));
  p.key("language"), p.text(t.language);
  p.key("made_by"), write_made_by(p, t.made_by);
  p.key("speakers"), write_list(p, t.speakers, write_speaker);
  p.key("segments"), write_list(p, t.segments, write_segment);
  p.close('}');
  if (!p.ok()) return std::unexpected(RecError::failed("encode"));
  return out;
}

}  // namespace

std::expected<std::string, RecError> transcript_file_form(const Transcript& t) {
  auto out = write_transcript(t, Pretty::Layout::Pretty);
  // Only the file form ends with a line break; an error passes through untouched.
  if (out) *out += '\n';
  return out;
}

std::expected<std::string, RecError> transcript_reply_form(const Transcript& t) {
  return write_transcript(t, Pretty::Layout::Compact);
}

}  // namespace brindor::recordings::model
