/*
 * Parses JSON text in two ways and reads typed fields out of the result. The strict parsers let
 * nlohmann build the value and watch its events for repeated keys; the depth-limited ones feed SAX
 * events to a builder that can stop the parse early. Failures come back as values, with the
 * parser's exceptions either turned off or caught here. The field readers all look a key up
 * through one helper and then test the kind before converting.
 */
#include "util/json.h"

#include <set>
#include <vector>

// Pairs with the extern template in json.h; without it the linker would miss these members.
// OrderedJson is another specialization and is not covered.
template class nlohmann::basic_json<>;

namespace brindor::util {

namespace {

template <class J>
std::expected<J, JsonError> parse_with_duplicate_check(std::string_view text) {
  // One key set per object still open, innermost last. So {"a":{"a":1}} passes, while
  // {"a":1,"a":2} finds "a" already in its set.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  auto callback = [&](int /*depth*/, typename J::parse_event_t event, J& parsed) -> bool {
    using E = typename J::parse_event_t;
    switch (event) {
      case E::object_start: open_objects.emplace_back(); break;
      case E::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case E::key: {
        if (!open_objects.empty()) {
          auto key = parsed.template get<std::string>();
          // Only the first repeat is remembered; parsing goes on, as the callback returns true
          // throughout and so drops nothing from the value.
          if (!open_objects.back().insert(key).second && !duplicate) duplicate = key;
        }
        break;
      }
      default: break;
    }
    return true;
  };
  J out = J::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  // Tested before the syntax result: a text with a repeated key and a later syntax error is
  // reported as a duplicate.
  if (duplicate) return std::unexpected(JsonError{"duplicate key \"" + *duplicate + "\""});
  if (out.is_discarded()) {
    // Parse again with exceptions to learn the reason.
    try {
      // The first parse gives only a discarded value without a reason, so a malformed text is read
      // twice; a good one is not.
      J ignored = J::parse(text.begin(), text.end());
      (void)ignored;
    } catch (const std::exception& e) {
      return std::unexpected(JsonError{e.what()});
    }
    return std::unexpected(JsonError{"invalid JSON"});
  }
  return out;
}

}  // namespace

std::expected<Json, JsonError> parse_strict(std::string_view text) { return parse_with_duplicate_check<Json>(text); }

std::expected<OrderedJson, JsonError> parse_strict_ordered(std::string_view text) {
  return parse_with_duplicate_check<OrderedJson>(text);
}

std::optional<Json> parse_lenient(std::string_view text) {
  Json out = Json::parse(text.begin(), text.end(), nullptr, false);
  if (out.is_discarded()) return std::nullopt;
  return out;
}

namespace {

// Builds the value as nlohmann's own DOM parser does, refusing to open a
// container past the depth limit.
class DepthLimitedBuilder {
 public:
  explicit DepthLimitedBuilder(size_t max_depth) : max_depth_(max_depth) {}

  // The parser calls these handlers in text order, and a false from one ends the parse. Scalars go
  // through put(), containers through open() and close().
  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const std::string& /*text*/) { return put(Json(value)); }
  bool string(std::string& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }
  bool start_object(std::size_t /*elements*/) { return open(Json::object()); }
  bool key(std::string& key) {
    key_ = std::move(key);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*elements*/) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const nlohmann::detail::exception&) {
    return false;
  }

  // Gives a value only once the root is complete. It moves the root out, so call it once.
  std::optional<Json> take() { return done_ ? std::optional<Json>(std::move(root_)) : std::nullopt; }
  bool too_deep() const { return too_deep_; }

 private:
  // Where the next value goes: the root, the open object under the last key, or the open array's end.
  Json* place(Json value) {
    // The returned pointer goes into the tree itself. Pointers kept in open_ stay valid because a
    // parent gets no new element while its child is open, so an array can't reallocate under an
    // open child.
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_object()) {
      // A repeated key finds its old slot and overwrites it, which is how the last one wins.
      Json& slot = parent[key_];
      slot = std::move(value);
      return &slot;
    }
    parent.push_back(std::move(value));
    return &parent.back();
  }
  bool put(Json value) {
    place(std::move(value));
    if (open_.empty()) done_ = true;
    return true;
  }
  bool open(Json container) {
    // Checked before the container is placed. With max_depth 2, "[[1]]" passes, but the third
    // bracket of "[[[1]]]" finds two open and stops. With 0 only a scalar can be read.
    if (open_.size() >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    // Needs no test for empty: the parser reports an end only after a start that open() accepted.
    open_.pop_back();
    if (open_.empty()) done_ = true;
    return true;
  }

  size_t max_depth_;
  Json root_;
  std::vector<Json*> open_;
  std::string key_;
  bool done_ = false;
  bool too_deep_ = false;
};

}  // namespace

std::optional<Json> parse_prefix(std::string_view text, size_t max_depth) {
  DepthLimitedBuilder builder(max_depth);
  // Not strict: the parse ends with the first whole value, whatever follows.
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                  /*strict=*/false);
  if (!ok) return std::nullopt;
  return builder.take();
}

std::expected<Json, BoundedParseError> parse_bounded(std::string_view text, size_t max_depth) {
  DepthLimitedBuilder builder(max_depth);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                  /*strict=*/true);
  // Asked first, because stopping at the limit also makes ok false and would otherwise read as
  // Malformed.
  if (builder.too_deep()) return std::unexpected(BoundedParseError::TooDeep);
  auto value = ok ? builder.take() : std::nullopt;
  if (!value) return std::unexpected(BoundedParseError::Malformed);
  return std::move(*value);
}

namespace {
// The pointer goes into obj and holds only while obj is alive and that entry stays in place.
const Json* field(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}
}  // namespace

std::optional<std::string> get_string(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<int64_t> get_int(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (!v) return std::nullopt;
  // nlohmann counts unsigned numbers as integers too, and its parser stores non-negative ones as
  // unsigned, so the second test leaves those to the range check below.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    // 9223372036854775807 still fits; 9223372036854775808 gives nullopt instead of wrapping
    // negative.
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  return std::nullopt;
}

std::optional<uint64_t> get_uint(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (!v) return std::nullopt;
  // Has to come before the signed branch: 18446744073709551615 read as int64_t would turn into -1
  // and be refused.
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer()) {
    auto i = v->get<int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<uint64_t>(i);
  }
  return std::nullopt;
}

std::optional<double> get_number(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  // Integers beyond 2^53 may be rounded: 9007199254740993 reads as 9007199254740992.
  return v->get<double>();
}

std::optional<bool> get_bool(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

}  // namespace brindor::util
