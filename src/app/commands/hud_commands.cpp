/*
 * Passes what the HUD page reports, and the request to hide the window, on to the HUD object in
 * the shared context. The rows are all Sync and all set uses_context, so a body may use c.ctx
 * untested, but ctx->hud can be null. A missing HUD is not a failure in itself: the body then
 * skips the work and answers ok.
 */
#include "app/commands/hud_commands.h"

#include "app/app_context.h"
#include "app/bug_report_summary.h"
#include "hud/window.h"

namespace brindor::app::commands {

namespace {

constexpr std::string_view kTopic = "dictation_clipboard_hud";

// The rectangles as the page sends them; anything but an object of four
// numbers is left out.
std::vector<hud::controller::Rect> rects_from(const util::Json& list) {
  std::vector<hud::controller::Rect> out;
  if (!list.is_array()) return out;
  for (const auto& r : list) {
    if (!r.is_object()) continue;
    // Uses find because reading a missing key of a const object with [] is not allowed. Whole
    // numbers count as well as fractions. From [{"x":1,"y":2,"w":30,"h":40}, {"x":1}, 5] only the
    // first entry is kept; the second lacks y, w and h.
    auto number = [&](const char* key) -> std::optional<double> {
      auto it = r.find(key);
      if (it == r.end() || !it->is_number()) return std::nullopt;
      return it->get<double>();
    };
    auto x = number("x"), y = number("y"), w = number("w"), h = number("h");
    if (x && y && w && h) out.push_back({*x, *y, *w, *h});
  }
  return out;
}

Reply placed(const std::expected<void, std::string>& result) {
  if (!result) return fail(result.error());
  return ok();
}

}  // namespace

void add_hud_commands(CommandTable& table, const Services& services) {
  table.add({"set_hud_mode", Mode::Sync, {{"mode", ArgType::Text}}, true, kTopic, [](Call& c) {
               const std::string mode = c.args.text("mode");
               // The word is checked even without a HUD, so the page hears of an unknown mode
               // either way.
               if (!c.ctx->hud) {
                 if (!hud::is_mode_word(mode)) return fail("unknown hud mode: " + mode);
                 return ok();
               }
               return placed(c.ctx->hud->set_hud_mode(c.app, mode));
             }});
  table.add({"set_hud_banner_size",
             Mode::Sync,
             {{"width", ArgType::Number}, {"height", ArgType::Number}, {"mode", ArgType::Text, true}},
             true, kTopic, [](Call& c) {
               if (!c.ctx->hud) return ok();
               return placed(c.ctx->hud->set_hud_banner_size(c.app, c.args.number("width"), c.args.number("height"),
                                                               c.args.opt_text("mode")));
             }});
  table.add({"set_hud_click_targets", Mode::Sync, {{"rects", ArgType::Json}}, true, kTopic, [](Call& c) {
               // Malformed rectangles are dropped without an error, and a value that is not an
               // array reaches the HUD as an empty list.
               if (c.ctx->hud) c.ctx->hud->set_click_targets(c.app, rects_from(c.args.json("rects")));
               return ok();
             }});
  table.add({"hud_ping_ack", Mode::Sync, {{"seq", ArgType::NonNegative}}, true, kTopic, [](Call& c) {
               if (c.ctx->hud) c.ctx->hud->hud_ping_ack(c.args.non_negative("seq"));
               return ok();
             }});
  table.add({"hud_record_rendered", Mode::Sync, {{"sessionId", ArgType::Text, true}}, true, kTopic, [](Call& c) {
               if (c.ctx->hud) c.ctx->hud->hud_record_rendered(c.app, c.args.opt_text("sessionId"));
               return ok();
             }});
  table.add({"dismiss_hud", Mode::Sync, {}, true, kTopic, [](Call& c) {
               if (c.ctx->hud) c.ctx->hud->dismiss_hud(c.app);
               return ok();
             }});
  auto platform = services.platform;
  table.add({"bug_report_summary", Mode::Sync, {}, true, kTopic, [platform](Call& c) {
               // The sidecar is lent as a bare pointer for this call and is null when the context
               // has none.
               auto summary = app::collect_bug_report_summary(c.app.context().version, *platform, c.ctx->sidecar.get());
               return ok(summary.to_json());
             }});
}

}  // namespace brindor::app::commands
