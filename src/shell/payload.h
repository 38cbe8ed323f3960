#pragma once
// A JSON value as it travels to a page: kept as its serialised text, so the
// key order of an ordered record (util::OrderedJson) survives the trip.
//
//   Payload(util::Json{{"a", 1}})        // any value util::Json accepts
//   Payload(ordered)                      // an OrderedJson keeps its key order
//   Payload(std::string("tab"))           // the JSON string "tab"
//   Payload::from_text(R"({"a":1})")     // already serialised: checked first
//
// Strings that are not valid UTF-8 are written with replacement characters
// rather than failing.
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/json.h"

namespace brindor::shell {

class Payload {
 public:
  Payload() = default;  // null

  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Payload> &&
             (std::is_same_v<std::remove_cvref_t<T>, util::OrderedJson> || std::is_constructible_v<util::Json, T>))
  Payload(T&& value)  // NOLINT(google-explicit-constructor): payloads read as values
      : text_(serialise(std::forward<T>(value))) {}

  // Text that is already JSON; refused when it does not parse.
  static std::expected<Payload, std::string> from_text(std::string_view text);
  // JSON this program serialised itself, taken as it is: a large reply
  // (a file's bytes as numbers) is not parsed again.
  static Payload from_serialised(std::string text) {
    Payload out;
    out.text_ = std::move(text);
    return out;
  }

  const std::string& text() const { return text_; }
  util::Json value() const;

  bool operator==(const Payload&) const = default;

 private:
  template <class T>
  static std::string serialise(T&& value) {
    if constexpr (std::is_same_v<std::remove_cvref_t<T>, util::OrderedJson>) {
      return dump(value);
    } else {
      return dump(util::Json(std::forward<T>(value)));
    }
  }
  static std::string dump(const util::Json& value);
  static std::string dump(const util::OrderedJson& value);

  std::string text_ = "null";
};

}  // namespace brindor::shell
