/*
 * Turns a page command's payload into typed arguments, checked against the command's list of
 * ArgSpec. Args::decode walks that list in order, lets check() judge each value, and stops at the
 * first problem with a message naming the key and the command. A successful decode stores one
 * entry per spec, with null for an optional argument that was left out. The accessors then read
 * those entries by key without checking them again, so a command body must use the accessor that
 * fits the declared type.
 */
#include "app/commands/args.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "util/fatal.h"

namespace brindor::app::commands {

namespace {

// Strings go through dump(), so they appear quoted and escaped as in JSON, and a text containing a
// quote stays unambiguous in the message.
std::string describe(const util::Json& v) {
  switch (v.type()) {
    case util::Json::value_t::null: return "null";
    case util::Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case util::Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case util::Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case util::Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case util::Json::value_t::string: return fmt::format("string {}", v.dump());
    case util::Json::value_t::array: return "sequence";
    case util::Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string expected_word(const ArgSpec& spec) {
  switch (spec.type) {
    case ArgType::Text: return "a string";
    case ArgType::Boolean: return "a boolean";
    case ArgType::Integer: return "i64";
    case ArgType::NonNegative: return "u64";
    case ArgType::U32: return "u32";
    case ArgType::Number: return "f64";
    case ArgType::TextList: return "a sequence";
    case ArgType::Record: return fmt::format("struct {}", spec.record_name);
    case ArgType::Channel: return "a channel id";
    case ArgType::Json: return "any value";
    case ArgType::Word: return "a string";
  }
  return "a value";
}

std::string invalid_value(const util::Json& found, const ArgSpec& spec) {
  return fmt::format("invalid value: {}, expected {}", describe(found), expected_word(spec));
}

// "unknown variant `x`, expected one of `a`, `b`", as the converter words it.
std::string unknown_word(const std::string& got, const ArgSpec& spec) {
  std::string listed;
  for (auto w : spec.words) listed += fmt::format("{}`{}`", listed.empty() ? "" : ", ", w);
  return fmt::format("unknown variant `{}`, expected one of {}", got, listed);
}

// Goes by how the JSON number is stored, not by its value: 3 passes, while 3.0 is stored as
// floating point and is refused.
bool is_integer(const util::Json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

// Checks one present, non-null value; answers the converter's message on a mismatch.
std::optional<std::string> check(const util::Json& v, const ArgSpec& spec) {
  switch (spec.type) {
    case ArgType::Text:
      if (!v.is_string()) return invalid_type(v, spec);
      return std::nullopt;
    case ArgType::Boolean:
      if (!v.is_boolean()) return invalid_type(v, spec);
      return std::nullopt;
    case ArgType::Integer:
      if (!is_integer(v)) return invalid_type(v, spec);
      // Numbers above the signed range are stored as unsigned. 9223372036854775808 is one past
      // INT64_MAX, so it is refused here; a later get<int64_t>() would wrap it to a negative
      // number.
      if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return invalid_value(v, spec);
      return std::nullopt;
    case ArgType::NonNegative:
    case ArgType::Channel:
      if (!is_integer(v)) return invalid_type(v, spec);
      // is_number_integer() is also true for unsigned values, so the second test singles out
      // signed storage, the only kind that can hold a negative number.
      if (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() < 0) return invalid_value(v, spec);
      return std::nullopt;
    case ArgType::U32: {
      if (!is_integer(v)) return invalid_type(v, spec);
      const bool negative = v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() < 0;
      // Both storage kinds need the upper bound, since a JSON value built in code from a signed
      // integer keeps signed storage even when positive. 4294967295 passes and 4294967296 is
      // refused.
      if (negative || (v.is_number_unsigned() && v.get<uint64_t>() > UINT32_MAX) ||
          (!v.is_number_unsigned() && v.get<int64_t>() > static_cast<int64_t>(UINT32_MAX))) {
        return invalid_value(v, spec);
      }
      return std::nullopt;
    }
    case ArgType::Number:
      if (!v.is_number()) return invalid_type(v, spec);
      return std::nullopt;
    case ArgType::TextList:
      if (!v.is_array()) return invalid_type(v, spec);
      for (const auto& item : v) {
        // The item is reported against a text spec, so the message speaks of the element and not
        // the list: ["a", 3] gives "invalid type: integer `3`, expected a string".
        if (!item.is_string()) return invalid_type(item, ArgSpec{spec.key, ArgType::Text});
      }
      return std::nullopt;
    case ArgType::Record:
      if (!v.is_object()) return invalid_type(v, spec);
      // Only the presence of each field is checked. A field holding null or a value of another
      // type passes, so the command body must check the contents itself.
      for (auto field : spec.record_fields) {
        if (!v.contains(field)) return fmt::format("missing field `{}`", field);
      }
      return std::nullopt;
    case ArgType::Json: return std::nullopt;
    case ArgType::Word: {
      if (!v.is_string()) return invalid_type(v, spec);
      const auto& got = v.get_ref<const std::string&>();
      for (auto w : spec.words) {
        if (w == got) return std::nullopt;
      }
      return unknown_word(got, spec);
    }
  }
  return std::nullopt;
}

std::string page_error(std::string_view key, std::string_view command, std::string_view message) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

}  // namespace

std::string invalid_type(const util::Json& found, const ArgSpec& spec) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected_word(spec));
}

std::expected<Args, std::string> Args::decode(std::string_view command, std::span<const ArgSpec> specs,
                                              const shell::InvokePayload& payload) {
  Args out;
  const util::Json* object = std::get_if<util::Json>(&payload);
  for (const auto& spec : specs) {
    // Tested inside the loop, so a command that declares no arguments accepts a bytes payload.
    if (!object) {
      return std::unexpected(page_error(
          spec.key, command,
          fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command,
                      spec.key)));
    }
    const util::Json* value = nullptr;
    // A JSON payload that is not an object leaves every key missing. Keys that no spec declares
    // are ignored.
    if (object->is_object()) {
      auto it = object->find(spec.key);
      if (it != object->end()) value = &*it;
    }
    // For an optional argument, a missing key and an explicit null are the same. For a required
    // one they differ: a missing key gets the "missing required key" message, while null goes on
    // to check(), which refuses it for every type except Json.
    if (!value || value->is_null()) {
      if (spec.optional) {
        out.values_.emplace_back(spec.key, nullptr);
        continue;
      }
      if (!value) {
        return std::unexpected(
            page_error(spec.key, command, fmt::format("command {} missing required key {}", command, spec.key)));
      }
    }
    if (auto problem = check(*value, spec)) return std::unexpected(page_error(spec.key, command, *problem));
    out.values_.emplace_back(spec.key, *value);
  }
  return out;
}

// A left-out optional argument still has its null entry, so reaching the end means that no spec
// declared the key. That is a mistake in the command body, not in the page's input, hence fatal.
const util::Json* Args::find(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return &v;
  }
  util::fatal(fmt::format("command body read undeclared argument {}", key));
}

bool Args::has(std::string_view key) const { return !find(key)->is_null(); }
// This reference, like the one from text(), points into the stored entries and must not outlive
// the Args.
const util::Json& Args::json(std::string_view key) const { return *find(key); }

// Reading a null entry as a string throws in the JSON library, as it does for the plain boolean
// and number accessors. Optional arguments need the opt_ form or a has() test first.
const std::string& Args::text(std::string_view key) const { return find(key)->get_ref<const std::string&>(); }
std::optional<std::string> Args::opt_text(std::string_view key) const {
  const auto* v = find(key);
  return v->is_null() ? std::nullopt : std::optional(v->get<std::string>());
}
bool Args::boolean(std::string_view key) const { return find(key)->get<bool>(); }
std::optional<bool> Args::opt_boolean(std::string_view key) const {
  const auto* v = find(key);
  return v->is_null() ? std::nullopt : std::optional(v->get<bool>());
}
int64_t Args::integer(std::string_view key) const { return find(key)->get<int64_t>(); }
std::optional<int64_t> Args::opt_integer(std::string_view key) const {
  const auto* v = find(key);
  return v->is_null() ? std::nullopt : std::optional(v->get<int64_t>());
}
uint64_t Args::non_negative(std::string_view key) const { return find(key)->get<uint64_t>(); }
std::optional<uint64_t> Args::opt_non_negative(std::string_view key) const {
  const auto* v = find(key);
  return v->is_null() ? std::nullopt : std::optional(v->get<uint64_t>());
}
// The narrowing relies on the U32 check in decode. Used on an argument declared NonNegative, it
// would turn 4294967296 into 0.
uint32_t Args::u32(std::string_view key) const { return static_cast<uint32_t>(find(key)->get<uint64_t>()); }
std::optional<uint32_t> Args::opt_u32(std::string_view key) const {
  const auto* v = find(key);
  return v->is_null() ? std::nullopt : std::optional(static_cast<uint32_t>(v->get<uint64_t>()));
}
double Args::number(std::string_view key) const { return find(key)->get<double>(); }
std::optional<double> Args::opt_number(std::string_view key) const {
  const auto* v = find(key);
  return v->is_null() ? std::nullopt : std::optional(v->get<double>());
}
// A left-out optional list and an empty one both come back empty; has() tells them apart.
std::vector<std::string> Args::text_list(std::string_view key) const {
  const auto* v = find(key);
  if (v->is_null()) return {};
  return v->get<std::vector<std::string>>();
}

}  // namespace brindor::app::commands
