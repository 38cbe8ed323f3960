#include "app/commands/paste_commands.h"

#include <limits>

#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "dictation/paste.h"

namespace brindor::app::commands {

namespace {

constexpr std::string_view kTopic = "dictation_clipboard_hud";
constexpr std::string_view kTestPasteText = "Brindor paste test ✅";

Reply paste_reply(const std::expected<void, core::error::ClientError>& pasted) {
  if (!pasted) return fail(pasted.error().display());
  return ok();
}

// The stored value is at most 10000; anything past the signed range is refused just the same.
std::optional<int64_t> as_signed(std::optional<uint64_t> value) {
  if (!value) return std::nullopt;
  return static_cast<int64_t>(std::min<uint64_t>(*value, std::numeric_limits<int64_t>::max()));
}

}  // namespace

void add_paste_commands(CommandTable& table, const Services& services) {
  auto platform = services.platform;
  auto paster = std::make_shared<const dictation::paste::Paster>(platform);

  table.add({"copy_text", Mode::Sync, {{"text", ArgType::Text}}, false, kTopic, [platform](Call& c) {
               auto written = platform->pasteboard->write_text(c.args.text("text"), false);
               if (!written) return fail(written.error().message);
               return ok();
             }});
  table.add({"paste_text", Mode::Sync, {{"text", ArgType::Text}}, false, kTopic, [paster](Call& c) {
               const uint64_t delay =
                   core::secrets::load().client.clipboard_restore_delay_ms.value_or(dictation::paste::kDefaultRestoreDelayMs);
               return paste_reply(paster->paste_text_impl(c.args.text("text"), delay, std::nullopt, std::nullopt));
             }});
  table.add({"test_paste", Mode::Sync, {}, false, kTopic, [paster](Call&) {
               return paste_reply(
                   paster->paste_text_impl(kTestPasteText, dictation::paste::kDefaultRestoreDelayMs, std::nullopt, std::nullopt));
             }});
  table.add({"accessibility_trusted", Mode::Sync, {}, false, kTopic,
             [platform](Call&) { return ok(platform->accessibility->is_trusted()); }});
  table.add({"prompt_accessibility", Mode::Sync, {}, false, kTopic, [platform](Call&) {
               return ok(dictation::paste::desktop::prompt_accessibility_trust(*platform->accessibility));
             }});
  table.add({"get_keep_in_clipboard_history", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(core::secrets::load().client.keep_in_clipboard_history); }});
  table.add({"set_keep_in_clipboard_history", Mode::Sync, {{"enabled", ArgType::Boolean}}, false, kTopic,
             [](Call& c) {
               auto saved = core::secrets::set_keep_in_clipboard_history(c.args.boolean("enabled"));
               if (!saved) return fail(saved.error().message);
               return ok();
             }});
  table.add({"get_clipboard_restore_delay_ms", Mode::Sync, {}, false, kTopic, [](Call&) {
               const auto delay = core::secrets::load().client.clipboard_restore_delay_ms;
               return ok(delay ? util::Json(*delay) : util::Json(nullptr));
             }});
  table.add({"set_clipboard_restore_delay_ms", Mode::Sync, {{"value", ArgType::NonNegative, true}}, false, kTopic,
             [](Call& c) {
               auto saved = core::secrets::set_clipboard_restore_delay_ms(as_signed(c.args.opt_non_negative("value")));
               if (!saved) return fail(saved.error().message);
               return ok();
             }});
}

}  // namespace brindor::app::commands
