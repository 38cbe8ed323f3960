#pragma once
// The current keyboard layout: which characters each physical key types.
// Both calls belong to the main thread (the desktop's text-input calls are
// main-thread only).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace brindor::platform {

struct LayoutSource {
  std::optional<std::string> id;  // the input source identifier, when it has one
  bool has_unicode_data = false;  // false: no key map to translate with
};

class KeyboardLayout {
 public:
  virtual ~KeyboardLayout() = default;

  // nullopt when there is no current layout input source.
  virtual std::optional<LayoutSource> current_layout() = 0;
  // What key-down of the keycode types in the current layout with no
  // modifiers and dead keys off, as UTF-16 units; the system's status code
  // when the translation fails.
  virtual std::expected<std::u16string, int32_t> translate(uint16_t keycode) = 0;
};

}  // namespace brindor::platform
