/*
 * Keeps one shared value per type behind a reader-writer lock, and makes type names readable for
 * error messages.
 */
#include "shell/managed_state.h"

#include <cstdlib>
#include <cxxabi.h>
#include <mutex>

namespace brindor::shell {

std::string demangle(const char* mangled_name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled_name, nullptr, nullptr, &status);
  if (status != 0 || readable == nullptr) return mangled_name;
  std::string out(readable);
  // The demangler allocates with malloc, hence free.
  std::free(readable);
  return out;
}

bool ManagedState::insert(std::type_index type, std::shared_ptr<void> value) {
  std::unique_lock lock(mu_);
  // A duplicate keeps the first value and returns false, on which manage() stops the process.
  return values_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> ManagedState::find(std::type_index type) const {
  std::shared_lock lock(mu_);
  auto it = values_.find(type);
  return it == values_.end() ? nullptr : it->second;
}

}  // namespace brindor::shell
