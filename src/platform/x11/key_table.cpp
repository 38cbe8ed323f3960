/*
 * Translates key positions between virtual keycodes and X keycodes, and reads modifier state out
 * of a 32-byte key bitmap. Both lookups scan one table in opposite directions, while the modifier
 * functions share a second, smaller table that gives each flag its two keys.
 */
#include "platform/x11/key_table.h"

#include <array>

#include "platform/key_synth.h"

namespace brindor::platform::x11 {

namespace {

// No number repeats on either side of the table, so a translation there and back returns the same
// key. A duplicate would break that, because the scans stop at the first match.
struct KeyPair {
  uint16_t virtual_keycode;
  uint8_t x_keycode;
};

// Positions, not characters: the layout decides what each key types.
constexpr KeyPair kKeys[] = {
    // letters
    {0, 38}, {1, 39}, {2, 40}, {3, 41}, {4, 43}, {5, 42}, {6, 52}, {7, 53}, {8, 54}, {9, 55},
    {11, 56}, {12, 24}, {13, 25}, {14, 26}, {15, 27}, {16, 29}, {17, 28}, {31, 32}, {32, 30},
    {34, 31}, {35, 33}, {37, 46}, {38, 44}, {40, 45}, {45, 57}, {46, 58},
    // digits and punctuation
    {18, 10}, {19, 11}, {20, 12}, {21, 13}, {23, 14}, {22, 15}, {26, 16}, {28, 17}, {25, 18}, {29, 19},
    {27, 20}, {24, 21}, {33, 34}, {30, 35}, {41, 47}, {39, 48}, {50, 49}, {42, 51}, {43, 59}, {47, 60},
    {44, 61}, {10, 94},
    // editing and whitespace
    {36, 36}, {48, 23}, {49, 65}, {51, 22}, {53, 9}, {117, 119}, {114, 118},
    // modifiers (see the header's table)
    {55, 37}, {54, 105}, {59, 133}, {62, 134}, {58, 64}, {61, 108}, {56, 50}, {60, 62}, {57, 66},
    // function keys
    {122, 67}, {120, 68}, {99, 69}, {118, 70}, {96, 71}, {97, 72}, {98, 73}, {100, 74}, {101, 75},
    {109, 76}, {103, 95}, {111, 96}, {105, 191}, {107, 192}, {113, 193}, {106, 194}, {64, 195},
    {79, 196}, {80, 197}, {90, 198},
    // navigation
    {115, 110}, {116, 112}, {119, 115}, {121, 117}, {123, 113}, {124, 114}, {125, 116}, {126, 111},
    // keypad
    {82, 90}, {83, 87}, {84, 88}, {85, 89}, {86, 83}, {87, 84}, {88, 85}, {89, 79}, {91, 80}, {92, 81},
    {65, 91}, {67, 63}, {69, 86}, {75, 106}, {76, 104}, {78, 82}, {81, 125}, {71, 77},
    // media
    {74, 121}, {73, 122}, {72, 123},
};

// These X keycodes also stand in the modifier rows of kKeys; change both together, or synthesized
// and detected modifiers disagree.
constexpr ModifierKeys kModifiers[] = {
    {kFlagCommand, 37, 105},
    {kFlagControl, 133, 134},
    {kFlagOption, 64, 108},
    {kFlagShift, 50, 62},
};

}  // namespace

// Absence needs the empty optional, since 0 is a real virtual keycode (it maps to 38).
std::optional<uint8_t> x_keycode_for(uint16_t virtual_keycode) {
  for (const auto& key : kKeys) {
    if (key.virtual_keycode == virtual_keycode) return key.x_keycode;
  }
  return std::nullopt;
}

std::optional<uint16_t> virtual_keycode_for(uint8_t x_keycode) {
  for (const auto& key : kKeys) {
    if (key.x_keycode == x_keycode) return key.virtual_keycode;
  }
  return std::nullopt;
}

std::span<const ModifierKeys> modifier_keys() { return kModifiers; }

bool key_in_keymap(const char keymap[32], uint8_t x_keycode) {
  // One bit per keycode, lowest bit first: 38 is bit 6 of byte 4. The largest keycode, 255, lands
  // in byte 31, so the index stays inside the array.
  return (static_cast<unsigned char>(keymap[x_keycode / 8]) >> (x_keycode % 8)) & 1;
}

// Either key of a pair sets the flag, and holding both sets it just once. Keycode 66 sits in kKeys
// but not in kModifiers, so it adds no flag.
uint64_t flags_from_keymap(const char keymap[32]) {
  uint64_t flags = 0;
  for (const auto& mod : kModifiers) {
    if (key_in_keymap(keymap, mod.press) || key_in_keymap(keymap, mod.alternate)) flags |= mod.flag;
  }
  return flags;
}

}  // namespace brindor::platform::x11
