/*
 * Looks keycodes up in a replaceable key map and answers what each key types. The map belongs to
 * the current layout, which can be swapped at any time under the same mutex that guards the two
 * call counters. Both a missing layout and a layout without a key map are states the queries tell
 * apart.
 */
#include "platform/sim/sim_keyboard_layout.h"

namespace brindor::platform::sim {

namespace {

// The ANSI letter keys in keycode order, and what US and Dvorak type on them.
struct Key {
  uint16_t code;
  char16_t us;
  char16_t dvorak;
};
// Keycode 9, for example, types "v" on US and "k" on Dvorak, where "v" moves to keycode 47.
constexpr Key kLetterKeys[] = {
    {0, u'a', u'a'},  {1, u's', u'o'},  {2, u'd', u'e'},  {3, u'f', u'u'},  {4, u'h', u'd'},  {5, u'g', u'i'},
    {6, u'z', u';'},  {7, u'x', u'q'},  {8, u'c', u'j'},  {9, u'v', u'k'},  {11, u'b', u'x'}, {12, u'q', u'\''},
    {13, u'w', u','}, {14, u'e', u'.'}, {15, u'r', u'p'}, {16, u'y', u'f'}, {17, u't', u'y'}, {31, u'o', u'r'},
    {32, u'u', u'g'}, {34, u'i', u'c'}, {35, u'p', u'l'}, {37, u'l', u'n'}, {38, u'j', u'h'}, {40, u'k', u't'},
    {41, u';', u's'}, {43, u',', u'w'}, {44, u'/', u'z'}, {45, u'n', u'b'}, {46, u'm', u'm'}, {47, u'.', u'v'},
};

}  // namespace

SimKeyboardLayout::Layout SimKeyboardLayout::us() {
  KeyMap keys;
  for (const auto& k : kLetterKeys) keys[k.code] = std::u16string(1, k.us);
  return {"com.apple.keylayout.US", std::move(keys)};
}

SimKeyboardLayout::Layout SimKeyboardLayout::dvorak() {
  KeyMap keys;
  for (const auto& k : kLetterKeys) keys[k.code] = std::u16string(1, k.dvorak);
  return {"com.apple.keylayout.Dvorak", std::move(keys)};
}

std::optional<LayoutSource> SimKeyboardLayout::current_layout() {
  std::lock_guard lock(mu_);
  ++lookups_;
  if (!layout_) return std::nullopt;
  // A layout without a key map is still the current one; only the second field turns false.
  return LayoutSource{layout_->id, layout_->keys.has_value()};
}

std::expected<std::u16string, int32_t> SimKeyboardLayout::translate(uint16_t keycode) {
  constexpr int32_t kNoKeyMap = -50;  // the system's "bad parameter"
  std::lock_guard lock(mu_);
  // Counted before the checks, so failed translations show up in translations() too.
  ++translations_;
  if (!layout_ || !layout_->keys) return std::unexpected(kNoKeyMap);
  auto it = layout_->keys->find(keycode);
  // A keycode outside the map succeeds with empty text; the error is kept for a missing layout or
  // key map. types() answers nullopt in both cases.
  return it == layout_->keys->end() ? std::u16string() : it->second;
}

void SimKeyboardLayout::set_layout(std::optional<Layout> layout) {
  std::lock_guard lock(mu_);
  layout_ = std::move(layout);
}

std::optional<std::u16string> SimKeyboardLayout::types(uint16_t keycode) const {
  std::lock_guard lock(mu_);
  if (!layout_ || !layout_->keys) return std::nullopt;
  auto it = layout_->keys->find(keycode);
  if (it == layout_->keys->end()) return std::nullopt;
  return it->second;
}

size_t SimKeyboardLayout::lookups() const {
  std::lock_guard lock(mu_);
  return lookups_;
}

size_t SimKeyboardLayout::translations() const {
  std::lock_guard lock(mu_);
  return translations_;
}

}  // namespace brindor::platform::sim
