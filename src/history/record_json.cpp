/*
 * Typed fields are read out of JSON records here, and each failure comes back as a text naming
 * what was found and what was expected. A caller starts with parse_object, which answers a JSON
 * object, then takes fields from it with the req_ and opt_ readers. Those look up the key and pass
 * the value to an as_ converter, which checks kind and range before converting.
 */
#include "history/record_json.h"

#include <limits>

#include <fmt/format.h>

namespace brindor::history::record_json {

namespace {

constexpr std::string_view kDuplicatePrefix = "duplicate key \"";

// For a value of the wrong kind; invalid_value is for the right kind out of range. Read as u16,
// "x" is an invalid type and 70000 an invalid value.
Error invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

Error invalid_value(const Json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(value), expected);
}

Error missing(std::string_view key) { return fmt::format("missing field `{}`", key); }

// Where the text stops being JSON; the parser's own message quotes the text.
Error not_json(std::string_view text) {
  // This second parse serves only to learn the byte position. Text that the strict parser refused
  // may still pass here, and then the plain message below is the answer.
  try {
    Json ignored = Json::parse(text.begin(), text.end());
    (void)ignored;
  } catch (const Json::parse_error& e) {
    return fmt::format("not valid JSON (at byte {})", e.byte);
  } catch (const std::exception&) {
  }
  return "not valid JSON";
}

// The pointer leads into obj, so it holds only while obj lives and is not changed.
const Json* find(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// For u16, 65535 passes, 65536 and -1 are invalid values, and 1.0 is an invalid type because it is
// stored as floating point. The range is checked before the cast, which would otherwise wrap 65536
// to 0.
template <class T>
std::expected<T, Error> unsigned_in_range(const Json& value, std::string_view expected) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    if (v > std::numeric_limits<T>::max()) return std::unexpected(invalid_value(value, expected));
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) return std::unexpected(invalid_value(value, expected));  // negative
  return std::unexpected(invalid_type(value, expected));
}

// Only an absent key is "missing"; a null is handed to the converter, which reports it as a wrong
// type.
template <class T, class Read>
std::expected<T, Error> required(const Json& obj, std::string_view key, Read read) {
  const Json* v = find(obj, key);
  if (!v) return std::unexpected(missing(key));
  return read(*v);
}

// Null counts as absent, but a present value of the wrong kind is still an error and is not
// dropped silently.
template <class T, class Read>
std::expected<std::optional<T>, Error> optional(const Json& obj, std::string_view key, Read read) {
  const Json* v = find(obj, key);
  if (!v || v->is_null()) return std::optional<T>{};
  auto got = read(*v);
  if (!got) return std::unexpected(got.error());
  return std::optional<T>(std::move(*got));
}

std::expected<std::string, Error> as_string(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<uint16_t, Error> as_u16(const Json& value) { return unsigned_in_range<uint16_t>(value, "u16"); }

// Integers are accepted too, so 3 reads as 3.0; beyond 2^53 they may be rounded.
std::expected<double, Error> as_f64(const Json& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  return value.get<double>();
}

}  // namespace

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<uint64_t>());
    // dump keeps the fraction of 2.0, so the message does not look as if it were about an integer.
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    // dump adds the quotes and escapes line breaks, which keeps the message on one line.
    case Json::value_t::string: return fmt::format("string {}", value.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::expected<Json, Error> parse_object(std::string_view text, std::string_view record) {
  auto parsed = util::parse_strict(text);
  if (!parsed) {
    const std::string& m = parsed.error().message;
    // The size test makes sure that the final quote is not the prefix's own opening one. For a
    // message of duplicate key "id", 18 characters with a prefix of 15, substr takes 18 - 15 - 1 =
    // 2 characters: id.
    if (m.starts_with(kDuplicatePrefix) && m.size() > kDuplicatePrefix.size() && m.back() == '"') {
      return std::unexpected(
          fmt::format("duplicate field `{}`", m.substr(kDuplicatePrefix.size(), m.size() - kDuplicatePrefix.size() - 1)));
    }
    return std::unexpected(not_json(text));
  }
  if (auto ok = expect_object(*parsed, record); !ok) return std::unexpected(ok.error());
  return std::move(*parsed);
}

// Also fits a nested value that has already been parsed.
std::expected<void, Error> expect_object(const Json& value, std::string_view record) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, fmt::format("struct {}", record)));
  return {};
}

std::expected<int64_t, Error> as_i64(const Json& value) {
  // is_number_integer is true for unsigned values as well, so they are excluded here and get the
  // range check below. Without it 9223372036854775808 would turn negative.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::unexpected(invalid_value(value, "i64"));
    return static_cast<int64_t>(v);
  }
  return std::unexpected(invalid_type(value, "i64"));
}

std::expected<uint64_t, Error> as_u64(const Json& value) { return unsigned_in_range<uint64_t>(value, "u64"); }
std::expected<uint32_t, Error> as_u32(const Json& value) { return unsigned_in_range<uint32_t>(value, "u32"); }

std::expected<std::string, Error> req_string(const Json& obj, std::string_view key) {
  return required<std::string>(obj, key, as_string);
}
std::expected<int64_t, Error> req_i64(const Json& obj, std::string_view key) { return required<int64_t>(obj, key, as_i64); }
std::expected<uint64_t, Error> req_u64(const Json& obj, std::string_view key) {
  return required<uint64_t>(obj, key, as_u64);
}
std::expected<uint16_t, Error> req_u16(const Json& obj, std::string_view key) {
  return required<uint16_t>(obj, key, as_u16);
}
std::expected<double, Error> req_f64(const Json& obj, std::string_view key) { return required<double>(obj, key, as_f64); }

// The outer expected carries an error, the inner optional absence: a missing key or null gives an
// empty optional, while 5 gives "invalid type: integer `5`, expected a string".
std::expected<std::optional<std::string>, Error> opt_string(const Json& obj, std::string_view key) {
  return optional<std::string>(obj, key, as_string);
}
std::expected<std::optional<int64_t>, Error> opt_i64(const Json& obj, std::string_view key) {
  return optional<int64_t>(obj, key, as_i64);
}
std::expected<std::optional<uint64_t>, Error> opt_u64(const Json& obj, std::string_view key) {
  return optional<uint64_t>(obj, key, as_u64);
}
std::expected<std::optional<uint32_t>, Error> opt_u32(const Json& obj, std::string_view key) {
  return optional<uint32_t>(obj, key, as_u32);
}

}  // namespace brindor::history::record_json
