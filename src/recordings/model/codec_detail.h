#pragma once
// Building blocks of the record encoders and the strict record reader; only
// the record modules of this folder include it.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "recordings/model/enums.h"
#include "recordings/model/json_reader.h"
#include "util/json.h"

namespace brindor::recordings::model::detail {

using OJ = util::OrderedJson;

// ---- writing: val<J>(x) is the JSON of a field value ----

template <class J>
J val(const std::string& s) {
  return J(s);
}
template <class J>
J val(bool b) {
  return J(b);
}
template <class J>
J val(uint64_t v) {
  return J(v);
}
template <class J>
J val(uint32_t v) {
  return J(v);
}
template <class J>
J val(float v) {
  return J(static_cast<double>(v));
}
template <class J, class E>
  requires std::is_enum_v<E>
J val(E e) {
  return J(std::string(word(e)));
}
// A free object, copied kind by kind; in a sorted value its keys come out sorted.
template <class J>
J val(const OJ& v) {
  if constexpr (std::is_same_v<J, OJ>) {
    return v;
  } else {
    switch (v.type()) {
      case OJ::value_t::object: {
        J out = J::object();
        for (const auto& [k, child] : v.items()) out[k] = val<J>(child);
        return out;
      }
      case OJ::value_t::array: {
        J out = J::array();
        for (const auto& child : v) out.push_back(val<J>(child));
        return out;
      }
      case OJ::value_t::string: return J(v.template get_ref<const std::string&>());
      case OJ::value_t::boolean: return J(v.template get<bool>());
      case OJ::value_t::number_integer: return J(v.template get<int64_t>());
      case OJ::value_t::number_unsigned: return J(v.template get<uint64_t>());
      case OJ::value_t::number_float: return J(v.template get<double>());
      default: return J(nullptr);
    }
  }
}
template <class J, class X>
J val(const std::optional<X>& v);
template <class J, class A, class B>
J val(const std::pair<A, B>& p);
template <class J, class X>
J val(const std::vector<X>& v);

template <class J, class X>
J val(const std::optional<X>& v) {
  return v ? val<J>(*v) : J(nullptr);
}
template <class J, class A, class B>
J val(const std::pair<A, B>& p) {
  J out = J::array();
  out.push_back(val<J>(p.first));
  out.push_back(val<J>(p.second));
  return out;
}
template <class J, class X>
J val(const std::vector<X>& v) {
  J out = J::array();
  for (const auto& x : v) out.push_back(val<J>(x));
  return out;
}

// ---- reading: read(v, out) fills out or throws Shape ----

struct Shape {};
[[noreturn]] inline void shape() { throw Shape{}; }

// Step one of every strict reading: the bytes as one tree; nullopt is "shape".
std::optional<Node> read_one_value(std::string_view bytes);

inline void read(const Node& v, std::string& out) {
  if (!v.is_string()) shape();
  out = v.text();
}
inline void read(const Node& v, bool& out) {
  if (!v.is_boolean()) shape();
  out = v.boolean();
}
// Unsigned integers only: -1, 5.0 and 5e0 fail; the width is checked.
inline void read(const Node& v, uint64_t& out) {
  if (!v.is_number_unsigned()) shape();
  out = v.unsigned_value();
}
inline void read(const Node& v, uint32_t& out) {
  uint64_t wide = 0;
  read(v, wide);
  if (wide > std::numeric_limits<uint32_t>::max()) shape();
  out = static_cast<uint32_t>(wide);
}
template <class E>
  requires std::is_enum_v<E>
void read(const Node& v, E& out) {
  if (!v.is_string()) shape();
  const auto e = parse_word<E>(v.text());
  if (!e) shape();
  out = *e;
}
template <class X>
void read(const Node& v, std::vector<X>& out);
template <class A, class B>
void read(const Node& v, std::pair<A, B>& out);

template <class X>
void read(const Node& v, std::vector<X>& out) {
  if (!v.is_array()) shape();
  out.clear();
  out.reserve(v.size());
  for (const auto& e : v.elements()) {
    X x{};
    read(e, x);
    out.push_back(std::move(x));
  }
}
template <class A, class B>
void read(const Node& v, std::pair<A, B>& out) {
  if (!v.is_array() || v.size() != 2) shape();
  read(v.elements()[0], out.first);
  read(v.elements()[1], out.second);
}

// The fields of one object. Each known key is asked for once; done() refuses
// the keys nobody asked for when the record refuses unknown keys.
class Fields {
 public:
  enum class Unknown { Skip, Refuse };
  Fields(const Node& v, Unknown unknown) : v_(v), unknown_(unknown) {
    if (!v.is_object()) shape();
  }

  template <class X>
  void req(const char* key, X& out) {
    const Node* p = find(key);
    if (!p) shape();
    read(*p, out);
  }

  // Missing and null alike leave the field absent.
  template <class X>
  void opt(const char* key, std::optional<X>& out) {
    const Node* p = find(key);
    if (!p || p->is_null()) {
      out.reset();
      return;
    }
    X x{};
    read(*p, x);
    out = std::move(x);
  }

  // An object field: missing is {}, null or any other kind fails.
  void object_or_empty(const char* key, OJ& out) {
    const Node* p = find(key);
    if (!p) {
      out = OJ::object();
      return;
    }
    if (!p->is_object()) shape();
    out = to_ordered_json(*p);
  }

  void done() const {
    if (unknown_ == Unknown::Refuse && seen_ != v_.size()) shape();
  }

 private:
  const Node* find(const char* key) {
    const Node* p = v_.find(key);
    if (p) ++seen_;
    return p;
  }

  const Node& v_;
  Unknown unknown_;
  size_t seen_ = 0;
};

// Reads one record from its tree by the strict rules; nullopt is "shape".
template <class T>
std::optional<T> read_record(const Node& v) {
  try {
    T out{};
    read(v, out);
    return out;
  } catch (const Shape&) {
    return std::nullopt;
  }
}

}  // namespace brindor::recordings::model::detail
