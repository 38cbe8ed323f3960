#pragma once
// One Platform, built once at start-up, owns one implementation of every
// operating-system facility; code receives the facilities it needs by
// reference. A new facility is an interface header here, a sim/ stand-in
// (and a posix/ part where Linux has the real thing), one member below and
// one line in each builder.
#include <memory>

#include "platform/main_loop.h"

namespace brindor::platform {

struct Platform {
  std::unique_ptr<MainLoop> main_loop;

  // Every facility from sim/ (the default here), with a real main loop.
  static std::unique_ptr<Platform> make_sim();
};

}  // namespace brindor::platform
