#pragma once
// Every key press and release on the X server, listen-only: XInput2 raw key
// events on the root window, from its own connection thread ("x11-raw-keys").
// It grabs nothing, so every key still reaches the window it was meant for;
// what the reader sees is a copy. It asks for XInput 2.2, whose raw events
// still arrive while another client (the paste chord's passive grab) holds
// the keyboard; on a 2.0 server it re-reads the key state at each event.
//
//   auto reader = RawKeyReader::open(":0", [](const RawKey& key) { ... });  // on the reader's thread
//
// Keycodes are the product's virtual keycodes (key_table.h); flags are the
// modifier keys held once the event is applied, as the same table reads
// them, so a modifier's own press carries its flag and its release does not.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "util/time.h"

namespace brindor::platform::x11 {

class X11Connection;

struct RawKey {
  std::optional<uint16_t> keycode;  // nullopt: a key the product has no code for
  uint8_t x_keycode = 0;
  bool down = false;
  bool repeat = false;  // an auto-repeated press
  uint64_t flags = 0;
  util::Instant at;
};

class RawKeyReader {
 public:
  using Listener = std::function<void(const RawKey&)>;
  // nullptr when no server answers or it lacks XInput 2.
  static std::unique_ptr<RawKeyReader> open(std::string_view display_name, Listener listener);
  ~RawKeyReader();

 private:
  explicit RawKeyReader(std::unique_ptr<X11Connection> connection);
  std::unique_ptr<X11Connection> connection_;
};

}  // namespace brindor::platform::x11
