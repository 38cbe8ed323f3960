/*
 * Passes a finished transcript to the paster and reports where it landed. Both entry points share
 * one path: handle runs handle_attributed and keeps only its error. The paster may be null, which
 * matters only for non-empty text.
 */
#include "dictation/transcript_handler.h"

#include "core/secrets.h"

namespace brindor::dictation {

namespace {
constexpr std::string_view kNoPaster = "no paste facilities installed";
}

PasteIntoActiveApp::PasteIntoActiveApp(std::shared_ptr<platform::Platform> platform)
    : paster_(std::make_shared<const dictation::paste::Paster>(std::move(platform))) {}

PasteIntoActiveApp::PasteIntoActiveApp(std::shared_ptr<const dictation::paste::Paster> paster) : paster_(std::move(paster)) {}

std::expected<void, core::error::ClientError> PasteIntoActiveApp::handle(const std::string& text) {
  auto delivered = handle_attributed(text);
  if (!delivered) return std::unexpected(delivered.error());
  return {};
}

std::expected<std::optional<dictation::target_app::Delivery>, core::error::ClientError> PasteIntoActiveApp::handle_attributed(
    const std::string& text) {
  if (text.empty()) {
    // Empty text still reaches the paster, but its result is ignored and no delivery number is
    // drawn, so the answer is success with no delivery.
    if (paster_) (void)paster_->paste_text_impl(text, dictation::paste::kDefaultRestoreDelayMs, std::nullopt, std::nullopt);
    return std::optional<dictation::target_app::Delivery>();
  }
  if (!paster_) return std::unexpected(core::error::ClientError::paste(std::string(kNoPaster)));
  const uint64_t delay = core::secrets::load().client.clipboard_restore_delay_ms.value_or(dictation::paste::kDefaultRestoreDelayMs);
  // Drawn before the paste and given to both calls, so take_delivery asks for this paste's record.
  const uint64_t number = paster_->draw_delivery_number();
  auto pasted = paster_->paste_text_impl(text, delay, std::nullopt, number);
  if (!pasted) return std::unexpected(pasted.error());
  return paster_->take_delivery(number);
}

}  // namespace brindor::dictation
