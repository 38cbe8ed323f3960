#pragma once
// A keyboard layout that types what a test set: a map from keycode to what
// the key types without modifiers. Starts as the US layout.
//
//   layout.set_layout(SimKeyboardLayout::dvorak());   // "v" sits on keycode 47
//   layout.set_layout(SimKeyboardLayout::Layout{"com.example.none", std::nullopt});  // no key map
//   layout.set_layout(std::nullopt);                   // no current layout at all
//
// Observing: lookups() counts current_layout calls, translations() counts
// translate calls; types() answers without counting.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keyboard_layout.h"

namespace brindor::platform::sim {

class SimKeyboardLayout final : public KeyboardLayout {
 public:
  using KeyMap = std::map<uint16_t, std::u16string>;
  struct Layout {
    std::optional<std::string> id;
    std::optional<KeyMap> keys;  // nullopt: the layout has no key map
  };
  static Layout us();
  static Layout dvorak();

  std::optional<LayoutSource> current_layout() override;
  std::expected<std::u16string, int32_t> translate(uint16_t keycode) override;

  void set_layout(std::optional<Layout> layout);
  std::optional<std::u16string> types(uint16_t keycode) const;
  size_t lookups() const;
  size_t translations() const;

 private:
  mutable std::mutex mu_;
  std::optional<Layout> layout_ = us();
  size_t lookups_ = 0;
  size_t translations_ = 0;
};

}  // namespace brindor::platform::sim
