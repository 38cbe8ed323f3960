#pragma once
// The delivery of a finished transcript. The application's handler pastes
// into the front application.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "dictation/paste.h"
#include "dictation/target_app.h"

namespace brindor::dictation {

class TranscriptHandler {
 public:
  virtual ~TranscriptHandler() = default;
  virtual std::string_view name() const = 0;
  virtual std::expected<void, core::error::ClientError> handle(const std::string& text) = 0;
  // The same delivery, answering which application received it as far as the
  // handler knows; none for an empty text or a handler that cannot tell.
  virtual std::expected<std::optional<dictation::target_app::Delivery>, core::error::ClientError> handle_attributed(
      const std::string& text) = 0;
};

// Stateless apart from its facilities: pastes into the application in front,
// with the restore delay the settings give (500 ms when unset).
class PasteIntoActiveApp final : public TranscriptHandler {
 public:
  // Without a paster every non-empty transcript fails with a paste error.
  PasteIntoActiveApp() = default;
  explicit PasteIntoActiveApp(std::shared_ptr<platform::Platform> platform);
  explicit PasteIntoActiveApp(std::shared_ptr<const dictation::paste::Paster> paster);

  std::string_view name() const override { return "paste_into_active_app"; }
  std::expected<void, core::error::ClientError> handle(const std::string& text) override;
  std::expected<std::optional<dictation::target_app::Delivery>, core::error::ClientError> handle_attributed(
      const std::string& text) override;

  const std::shared_ptr<const dictation::paste::Paster>& paster() const { return paster_; }

 private:
  std::shared_ptr<const dictation::paste::Paster> paster_;
};

}  // namespace brindor::dictation
