#pragma once
// Writes TOML text with keys in the order they are given: a document of
// [table] sections, or an inline table "{k = v, ...}" to nest in one. A float
// is written as the shortest text that reads back as the same 32-bit value.
// Keys that are not bare (A-Z a-z 0-9 _ -) are quoted.
//
// It is the one TOML writer; toml++ parses TOML inside .cpp files, and each file's typed reading rules are
// its own module's.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindor::util {

class TomlWriter {
 public:
  TomlWriter() = default;
  // A writer whose text is one inline table, for put(key, table) and put(key, rows).
  static TomlWriter inline_table();

  // A [header] for the keys that follow; the path's parts are joined by dots.
  void table(std::string_view name);
  void table(std::initializer_list<std::string_view> path);

  void put(std::string_view key, std::string_view value);
  void put(std::string_view key, const std::string& value) { put(key, std::string_view(value)); }
  void put(std::string_view key, const char* value) = delete;
  void put(std::string_view key, bool value);
  void put(std::string_view key, int64_t value);
  void put(std::string_view key, uint64_t value);
  void put(std::string_view key, uint32_t value) { put(key, static_cast<uint64_t>(value)); }
  void put(std::string_view key, uint8_t value) { put(key, static_cast<uint64_t>(value)); }
  void put(std::string_view key, float value);
  void put(std::string_view key, const std::vector<std::string>& values);
  // An inline table made with inline_table().
  void put(std::string_view key, const TomlWriter& table);
  // An array of inline tables, one per line.
  void put(std::string_view key, const std::vector<TomlWriter>& rows);
  template <class T>
  void put_if_set(std::string_view key, const std::optional<T>& value) {
    if (value) put(key, *value);
  }

  // The text, or the error "<table>.<key> is not valid UTF-8" of the first text that was not.
  std::expected<std::string, std::string> finish() &&;

  // A key as TOML text: bare when it can be, else quoted.
  static std::string key_text(std::string_view key);
  static std::string quoted(std::string_view s);
  static std::string decimal(float v);

 private:
  void line(std::string_view key, std::string_view value);
  void fail(std::string_view key);
  void adopt_error(std::string_view key, const TomlWriter& child);
  std::string inline_text() const;

  bool inline_ = false;
  std::string out_;
  std::string table_;
  std::optional<std::string> error_path_;
};

}  // namespace brindor::util
