#pragma once
// JSON helpers over nlohmann::json.
//
// parse_strict refuses what the lenient default accepts: a key repeated in
// one object, and anything after the value but white space. Numbers keep
// their kind: 1 is an integer, 1.0 and 1e0 are floats (is_number_float()).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The members of nlohmann::json are compiled once, in json.cpp, instead of in
// every file that uses JSON.
extern template class nlohmann::basic_json<>;

namespace brindor::util {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct JsonError {
  std::string message;  // "duplicate key \"a\"", or the parser's reason
};

std::expected<Json, JsonError> parse_strict(std::string_view text);
std::expected<OrderedJson, JsonError> parse_strict_ordered(std::string_view text);

// Lenient: any well-formed JSON, the last duplicate wins; nullopt on error.
std::optional<Json> parse_lenient(std::string_view text);

// The one JSON value at the start of text (white space before it allowed), and
// nothing of what follows it: "{\"a\": 1} and more" reads as {"a": 1}. A
// malformed value, or arrays and objects nested deeper than max_depth (the
// outermost counts as 1), give nullopt. The last of repeated keys wins.
std::optional<Json> parse_prefix(std::string_view text, size_t max_depth);

// The whole text as one value, with arrays and objects nested at most
// max_depth deep (the outermost counts as 1): the parse stops at the first
// container past the limit, so no depth of input costs more than the limit.
enum class BoundedParseError { Malformed, TooDeep };
std::expected<Json, BoundedParseError> parse_bounded(std::string_view text, size_t max_depth);

// Typed field readers for a JSON object: nullopt when absent or of another kind.
// An integer field never accepts a float, not even 1.0.
std::optional<std::string> get_string(const Json& obj, std::string_view key);
std::optional<int64_t> get_int(const Json& obj, std::string_view key);
std::optional<uint64_t> get_uint(const Json& obj, std::string_view key);
std::optional<double> get_number(const Json& obj, std::string_view key);  // integer or float
std::optional<bool> get_bool(const Json& obj, std::string_view key);

}  // namespace brindor::util
