#pragma once
// One shared value per type, registered before the values are asked for.
//
// Registering a type twice, asking state<T>() for a type never registered, or
// registering a null pointer is a programming error and stops the process.
// Thread-safe; values are shared, never copied.
#include <memory>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include <fmt/format.h>

#include "util/fatal.h"

namespace brindor::shell {

// The readable name of a type ("brindor::AppContext").
std::string demangle(const char* mangled_name);

template <class T>
std::string type_name() {
  return demangle(typeid(T).name());
}

class ManagedState {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    static_assert(!std::is_const_v<T>, "manage the non-const type");
    if (!value) util::fatal(fmt::format("state for type '{}' was registered without a value", type_name<T>()));
    if (!insert(typeid(T), std::static_pointer_cast<void>(std::move(value)))) {
      util::fatal(fmt::format("state for type '{}' is already being managed", type_name<T>()));
    }
  }

  template <class T>
  std::shared_ptr<T> state() const {
    auto value = try_state<T>();
    if (!value) util::fatal(fmt::format("state() called before manage() for {}", type_name<T>()));
    return value;
  }

  // Null when the type was never registered.
  template <class T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(find(typeid(T)));
  }

  template <class T>
  bool is_managed() const {
    return find(typeid(T)) != nullptr;
  }

 private:
  bool insert(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> find(std::type_index type) const;

  mutable std::shared_mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace brindor::shell
