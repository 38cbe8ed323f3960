#pragma once
// Strict readers for the JSON records of the history stores (history rows,
// failed-clip and archive sidecars, the tally). A record is one object; a key
// given twice, a required key missing, a value of the wrong kind or range, or
// text after the object refuses the whole record with a reader's text:
//   "missing field `ts`", "duplicate field `ts`",
//   "invalid type: string \"x\", expected i64", "invalid value: integer `-1`, expected u64".
// Unknown keys are ignored. An optional field given as null reads as absent.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace brindor::history::record_json {

using util::Json;
using Error = std::string;

// Parses `text` as one object; `record` names it when the value is not an
// object ("invalid type: integer `5`, expected struct HistoryEntry").
std::expected<Json, Error> parse_object(std::string_view text, std::string_view record);
// The same check for a value already parsed (an element of an array).
std::expected<void, Error> expect_object(const Json& value, std::string_view record);

// "integer `5`", "string \"x\"", "floating point `1.5`", "null", "boolean `true`", "map", "sequence".
std::string describe(const Json& value);

std::expected<std::string, Error> req_string(const Json& obj, std::string_view key);
std::expected<int64_t, Error> req_i64(const Json& obj, std::string_view key);
std::expected<uint64_t, Error> req_u64(const Json& obj, std::string_view key);
std::expected<uint16_t, Error> req_u16(const Json& obj, std::string_view key);
std::expected<double, Error> req_f64(const Json& obj, std::string_view key);  // an integer reads too

std::expected<std::optional<std::string>, Error> opt_string(const Json& obj, std::string_view key);
std::expected<std::optional<int64_t>, Error> opt_i64(const Json& obj, std::string_view key);
std::expected<std::optional<uint64_t>, Error> opt_u64(const Json& obj, std::string_view key);
std::expected<std::optional<uint32_t>, Error> opt_u32(const Json& obj, std::string_view key);

// Value readers, for array elements and the like.
std::expected<int64_t, Error> as_i64(const Json& value);
std::expected<uint64_t, Error> as_u64(const Json& value);
std::expected<uint32_t, Error> as_u32(const Json& value);

}  // namespace brindor::history::record_json
