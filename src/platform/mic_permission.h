#pragma once
// Whether this application may record from a microphone, and the request
// that lets the system ask the user.
//
// Status codes: 0 not determined, 1 restricted, 2 denied, 3 authorized; a
// backend may answer other values. The request's handler may run on any
// thread, once, twice or never; callers guard against each.
//
// Linux has none per application, so posix::LinuxMicPermission answers "authorized" and grants at once; the
// sim scripts every handler case.
#include <functional>

namespace brindor::platform {

class MicPermission {
 public:
  virtual ~MicPermission() = default;
  virtual int status() = 0;
  virtual void request(std::function<void(bool granted)> handler) = 0;
};

}  // namespace brindor::platform
