#pragma once
// Accessibility: whether this process is trusted to drive other applications,
// the system's trust prompt, secure keyboard entry, and which element has
// keyboard focus. Thread-safe; focused_element() may block up to its
// messaging timeout (0.1 s) and belongs off the caller's hot path.
#include <cstdint>
#include <optional>
#include <string>

namespace brindor::platform {

inline constexpr int32_t kAxErrorInvalidElement = -25202;
inline constexpr int32_t kAxErrorCannotComplete = -25204;
inline constexpr int32_t kAxErrorAttributeUnsupported = -25205;
inline constexpr int32_t kAxErrorApiDisabled = -25211;
inline constexpr int32_t kAxErrorNoValue = -25212;

struct FocusedElement {
  bool system_element = true;   // false: there is no system-wide element at all
  int32_t focus_error = 0;      // non-zero: reading the focused element failed with this code
  std::optional<int32_t> pid;   // the owning process, when it could be read
  std::string role;             // its role, when role_error is 0
  int32_t role_error = 0;       // non-zero: reading the role failed with this code
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  virtual bool is_trusted() = 0;
  // Shows the system's trust prompt when not trusted; answers the trust.
  virtual bool prompt_for_trust() = 0;
  virtual bool secure_input_enabled() = 0;
  virtual FocusedElement focused_element() = 0;
};

}  // namespace brindor::platform
