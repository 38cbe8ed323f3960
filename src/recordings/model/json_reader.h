#pragma once
// The strict JSON reader under every meeting record: exactly one value with
// only white space around it, no repeated key in any object, text that is
// well-formed UTF-8, numbers kept as unsigned, negative or fractional as
// written. It builds a small tree the record readers walk; it is several
// times faster than building a generic value, which matters for a long
// transcript read on every write.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace brindor::recordings::model::detail {

class Node {
 public:
  enum class Kind : uint8_t { Null, Bool, Unsigned, Negative, Fraction, String, Array, Object };
  using Member = std::pair<std::string, Node>;

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_boolean() const { return kind_ == Kind::Bool; }
  bool is_number_unsigned() const { return kind_ == Kind::Unsigned; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  bool boolean() const { return unsigned_ != 0; }
  uint64_t unsigned_value() const { return unsigned_; }
  const std::string& text() const { return text_; }  // a string, or a number as written
  const std::vector<Node>& elements() const { return elements_; }
  const std::vector<Member>& members() const { return members_; }
  size_t size() const { return kind_ == Kind::Object ? members_.size() : elements_.size(); }
  const Node* find(std::string_view key) const;

 private:
  friend class Parser;
  Kind kind_ = Kind::Null;
  uint64_t unsigned_ = 0;
  std::string text_;
  std::vector<Node> elements_;
  std::vector<Member> members_;
};

// nullopt for anything but one well-formed value nesting at most max_depth deep.
std::optional<Node> parse_strict_tree(std::string_view bytes, size_t max_depth);

// The node as a generic value in the order written (for the free-form fields).
util::OrderedJson to_ordered_json(const Node& node);

}  // namespace brindor::recordings::model::detail
