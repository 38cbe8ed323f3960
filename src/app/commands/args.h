#pragma once
// The arguments of one command call, decoded against the row's declared
// parameters before the body runs. Decoding follows the page conventions:
// camelCase keys, optional values may be null or left out, unknown members
// are ignored, an integer has no fraction or exponent. Once decoded, the
// readers below cannot fail: asking for an undeclared key is a programming
// error.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.h"
#include "util/json.h"

namespace brindor::app::commands {

enum class ArgType {
  Text,
  Boolean,
  Integer,      // signed 64-bit
  NonNegative,  // unsigned 64-bit
  U32,          // unsigned 32-bit
  Number,
  TextList,
  Record,       // an object with required fields
  Channel,      // a page channel identifier (an unsigned integer)
  Json,         // any JSON value, passed through
  Word,         // one of the listed words, exactly
};

struct ArgSpec {
  std::string_view key;
  ArgType type = ArgType::Text;
  bool optional = false;
  std::string_view record_name = {};                  // Record: "HeldDelete"
  std::span<const std::string_view> record_fields = {};  // Record: the required fields
  std::span<const std::string_view> words = {};          // Word: the allowed words
};

// "invalid type: {found}, expected {expected}" as the converter words it.
std::string invalid_type(const util::Json& found, const ArgSpec& spec);

class Args {
 public:
  // Decodes every parameter in order; the first failure answers its full
  // page text: "invalid args `{key}` for command `{command}`: {message}".
  static std::expected<Args, std::string> decode(std::string_view command, std::span<const ArgSpec> specs,
                                                 const shell::InvokePayload& payload);

  const std::string& text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_boolean(std::string_view key) const;
  int64_t integer(std::string_view key) const;
  std::optional<int64_t> opt_integer(std::string_view key) const;
  uint64_t non_negative(std::string_view key) const;
  std::optional<uint64_t> opt_non_negative(std::string_view key) const;
  uint32_t u32(std::string_view key) const;
  std::optional<uint32_t> opt_u32(std::string_view key) const;
  double number(std::string_view key) const;
  std::optional<double> opt_number(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  // A Word argument: one of its listed words.
  const std::string& word(std::string_view key) const { return text(key); }
  // Records, raw JSON and channels: the validated JSON value, or null when absent.
  const util::Json& json(std::string_view key) const;
  bool has(std::string_view key) const;

 private:
  const util::Json* find(std::string_view key) const;
  std::vector<std::pair<std::string_view, util::Json>> values_;
};

}  // namespace brindor::app::commands
