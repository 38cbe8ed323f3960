#pragma once
// The delivery of a finished transcript. The application's handler pastes
// into the front application.
#include <string>
#include <string_view>

namespace brindor::dictation {

class TranscriptHandler {
 public:
  virtual ~TranscriptHandler() = default;
  virtual std::string_view name() const = 0;
  virtual void handle(const std::string& text) = 0;
};

// Stateless: pastes into the application that was in front when the take began.
class PasteIntoActiveApp final : public TranscriptHandler {
 public:
  std::string_view name() const override { return "paste_into_active_app"; }
  void handle(const std::string& text) override;
};

}  // namespace brindor::dictation
