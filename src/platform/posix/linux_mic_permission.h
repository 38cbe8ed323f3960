#pragma once
// Linux has no per-application microphone permission: always authorized,
// and a request is granted at once on the caller's thread.
#include "platform/mic_permission.h"

namespace brindor::platform::posix {

class LinuxMicPermission final : public MicPermission {
 public:
  static constexpr int kAuthorized = 3;
  int status() override { return kAuthorized; }
  void request(std::function<void(bool)> handler) override { handler(true); }
};

}  // namespace brindor::platform::posix
