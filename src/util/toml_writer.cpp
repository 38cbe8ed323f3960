/*
 * Builds TOML text by appending to one string, so the output follows the order of the calls. Each
 * put() overload turns its value into TOML text and hands it to line(), which lays it out as a
 * document row or as a member of an inline table. A value that is not valid UTF-8 does not stop
 * the writing: fail() remembers the first such key, and finish() then returns that error instead
 * of the text. A nested writer's error moves up through adopt_error(), so the outermost finish()
 * reports it too.
 */
#include "util/toml_writer.h"

#include <cmath>

#include <fmt/format.h>

#include "util/utf8.h"

namespace brindor::util {

namespace {

// Spelled-out ranges keep the test free of the locale and send every non-ASCII byte to quoting. An
// empty key is not bare, so key_text() writes it as "".
bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

TomlWriter TomlWriter::inline_table() {
  TomlWriter w;
  w.inline_ = true;
  return w;
}

void TomlWriter::table(std::string_view name) {
  // A blank line parts this section from what came before; a document that opens with a table gets
  // none.
  if (!out_.empty()) out_ += '\n';
  out_ += '[';
  out_ += name;
  out_ += "]\n";
  // Kept as it stands in the header, so that error paths can name the table.
  table_ = name;
}

void TomlWriter::table(std::initializer_list<std::string_view> path) {
  std::string name;
  for (const auto part : path) {
    if (!name.empty()) name += '.';
    // Each part is quoted on its own, so a dot inside a part does not split it: {"a", "b.c"} gives
    // [a."b.c"].
    name += key_text(part);
  }
  table(name);
}

void TomlWriter::put(std::string_view key, std::string_view value) {
  if (!util::is_valid_utf8(value)) return fail(key);
  line(key, quoted(value));
}

void TomlWriter::put(std::string_view key, bool value) { line(key, value ? "true" : "false"); }
void TomlWriter::put(std::string_view key, int64_t value) { line(key, fmt::format("{}", value)); }
void TomlWriter::put(std::string_view key, uint64_t value) { line(key, fmt::format("{}", value)); }
void TomlWriter::put(std::string_view key, float value) { line(key, decimal(value)); }

void TomlWriter::put(std::string_view key, const std::vector<std::string>& values) {
  std::string list = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    // One bad element drops the whole list, and the error names the key, not the element.
    if (!util::is_valid_utf8(values[i])) return fail(key);
    if (i > 0) list += ", ";
    list += quoted(values[i]);
  }
  list += ']';
  line(key, list);
}

void TomlWriter::put(std::string_view key, const TomlWriter& table) {
  // The child's text goes in even when the child holds an error; finish() withholds the whole text
  // in that case.
  adopt_error(key, table);
  line(key, table.inline_text());
}

void TomlWriter::put(std::string_view key, const std::vector<TomlWriter>& rows) {
  if (rows.empty()) return line(key, "[]");
  std::string list = "[\n";
  for (const auto& row : rows) {
    adopt_error(key, row);
    list += "  ";
    list += row.inline_text();
    list += ",\n";
  }
  list += ']';
  line(key, list);
}

std::expected<std::string, std::string> TomlWriter::finish() && {
  if (error_path_) return std::unexpected(fmt::format("{} is not valid UTF-8", *error_path_));
  if (inline_) return inline_text();
  return std::move(out_);
}

std::string TomlWriter::key_text(std::string_view key) { return is_bare_key(key) ? std::string(key) : quoted(key); }

std::string TomlWriter::quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// The shortest text that reads back as the same float, always a TOML float.
std::string TomlWriter::decimal(float v) {
  // These two cases must return early: neither "nan" nor "inf" holds a '.' or an 'e', so the test
  // below would add ".0" to them.
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", v);
  // Without a point or exponent TOML would read an integer: 1.0f formats as "1" and leaves here as
  // "1.0".
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

void TomlWriter::line(std::string_view key, std::string_view value) {
  if (inline_) {
    // The comma goes before every member but the first, which leaves no trailing comma in the
    // inline table.
    if (!out_.empty()) out_ += ", ";
    out_ += key_text(key);
    out_ += " = ";
    out_ += value;
    return;
  }
  out_ += key_text(key);
  out_ += " = ";
  out_ += value;
  out_ += '\n';
}

void TomlWriter::fail(std::string_view key) {
  if (error_path_) return;
  error_path_ = table_.empty() ? std::string(key) : fmt::format("{}.{}", table_, key);
}

void TomlWriter::adopt_error(std::string_view key, const TomlWriter& child) {
  if (error_path_ || !child.error_path_) return;
  // With the table "a", the key "b" and a child error at "c", the path becomes "a.b.c".
  const std::string here = table_.empty() ? std::string(key) : fmt::format("{}.{}", table_, key);
  error_path_ = fmt::format("{}.{}", here, *child.error_path_);
}

std::string TomlWriter::inline_text() const { return "{" + out_ + "}"; }

}  // namespace brindor::util
