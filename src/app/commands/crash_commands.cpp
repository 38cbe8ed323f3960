/*
 * Registers the crash report rows and carries a report from the prompt window, through the preview
 * window, to the report intake. open_preview keeps the note and swaps the windows; send_body
 * prepares an outbox entry and hands it to deliver_prepared, which delivers it and then removes
 * its folder or leaves it for a later launch. All sends share one in-flight registry, created at
 * registration. Sending answers a failure with a short fixed word, and the delivery's details go
 * to the log.
 */
#include "app/commands/crash_commands.h"

#include <exception>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "crash/prompt.h"
#include "crash/report.h"
#include "crash/session.h"
#include "crash/shared_sanitizer.h"
#include "report_intake/feedback.h"
#include "report_intake/http.h"
#include "util/json.h"
#include "util/log.h"

namespace brindor::app::commands {

namespace {

namespace prompt = crash::prompt;
namespace send = crash::send;
namespace sub = report_intake::submission;

constexpr std::string_view kTopic = "crash_report_stats_updates";
constexpr std::string_view kTarget = "brindor::crash::prompt";

// Answers only the prompt window. The note is kept before the preview opens, and the prompt closes
// last, so a failure at any step leaves the prompt on screen to show the reason.
Reply open_preview(const Call& c) {
  if (c.window_label != prompt::kPromptLabel) return fail("not_allowed");
  const auto dir = prompt::crash_dir();
  if (!crash::report::open_report(dir)) return fail("no_report");
  if (auto kept = crash::report::set_note(dir, c.args.text("note")); !kept) {
    util::log::warn(kTarget, "crash: could not keep the note: {}", kept.error().message);
    return fail("not_saved");
  }
  if (auto opened = prompt::open_window(c.app, prompt::kPreviewLabel, prompt::kPreviewView); !opened) {
    return fail(opened.error());
  }
  prompt::close_window(c.app, prompt::kPromptLabel);
  return ok();
}

// The windows close only after the report is dismissed; on a failure both are left as they are and
// the page gets the message.
Reply dismiss(const Call& c) {
  if (auto dismissed = crash::report::dismiss(prompt::crash_dir()); !dismissed) {
    return fail(dismissed.error().message);
  }
  prompt::close_window(c.app, prompt::kPromptLabel);
  prompt::close_window(c.app, prompt::kPreviewLabel);
  return ok();
}

// The sending system's facts for the entry's record.
sub::Meta stamp(const Services& services, const Call& c) {
  sub::Meta meta;
  meta.app = c.app.context().version;
  // Missing system facts leave the os field as Meta starts it, and a version that cannot be read
  // becomes empty text, so neither stops the send.
  if (services.platform && services.platform->system_facts) {
    meta.os = services.platform->system_facts->os_product_version().value_or("");
  }
  meta.engine = "local";
  return meta;
}

// The identity with every computer name, then the preparation.
std::expected<send::Prepared, send::SendError> prepare(const sub::Meta& meta) {
  auto identity = crash::identity_snapshot();
  // The names must be in before send_with runs, as it works with the identity it is handed here.
  for (const auto& name : crash::computer_names()) identity.add_host(name);
  return send::send_with(prompt::crash_dir(), sub::reports_dir(), identity, meta, crash::now_unix());
}

// Turns a preparation error into the page's word: a missing report is no_report, the rest are
// not_sent with the cause kept to the log. The last branch takes the error to be KeepFailed once
// the other two are ruled out; with a further alternative in the variant, std::get would throw
// there.
Reply refused(const send::SendError& error) {
  if (std::holds_alternative<send::NoReport>(error)) return fail("no_report");
  if (const auto* tokens = std::get_if<send::Tokens>(&error)) {
    util::log::warn(kTarget, "crash: send refused by the tripwire ({})", fmt::join(tokens->tokens, ", "));
  } else {
    util::log::warn(kTarget, "crash: could not keep the report for sending: {}", std::get<send::KeepFailed>(error).text);
  }
  return fail("not_sent");
}

// The delivery that send_body passes on. With no configured address no client is created, and
// NotConfigured comes back as a failure that deliver_prepared sorts like any other.
report_intake::protocol::Outcome deliver_entry(const send::Entry& entry) {
  namespace protocol = report_intake::protocol;
  const auto endpoint = protocol::configured_url();
  if (!endpoint) return std::unexpected(report_intake::Failed{report_intake::NotConfigured{}, std::nullopt});
  auto client = report_intake::http::WebClient::create({.ca_file = protocol::configured_ca_file()});
  return protocol::deliver(client, *endpoint, entry.submission, entry.folder);
}

Reply send_body(const Services& services, const std::shared_ptr<send::InFlight>& in_flight, const Call& c) {
  if (c.window_label != prompt::kPreviewLabel) {
    util::log::warn(kTarget, "crash: send refused from window {}", c.window_label);
    return fail("not_allowed");
  }
  // Declared outside the try block so that it outlives it; NoReport is only a starting value,
  // replaced as soon as prepare returns.
  std::expected<send::Prepared, send::SendError> prepared = std::unexpected(send::NoReport{});
  // Covers the preparation alone: a standard exception here becomes not_sent, while one thrown by
  // the delivery passes on to the caller.
  try {
    prepared = prepare(stamp(services, c));
  } catch (const std::exception&) {
    return fail("not_sent");
  }
  if (!prepared) return refused(prepared.error());
  return deliver_prepared(*prepared, *in_flight, deliver_entry);
}

// Uses the error_code overload so that a folder that cannot be removed does not throw and change
// an answer already decided.
void remove_entry(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);  // a leftover is the outbox's to prune
}

}  // namespace

// There are three endings. A delivered entry is removed and answers "sent" with the intake's code;
// one refused for good is removed and answers the failure not_sent; any other error leaves the
// folder in place and still answers success, with the outcome "queued".
Reply deliver_prepared(const send::Prepared& prepared, send::InFlight& in_flight,
                       const std::function<report_intake::protocol::Outcome(const send::Entry&)>& deliver) {
  util::log::info(kTarget, "crash: report {} frozen for sending", prepared.short_id);
  // The lambda bounds both marks: they last through the delivery and end before the folder is
  // removed or left for later.
  auto outcome = [&] {
    auto guard = in_flight.mark(prepared.entry.folder);
    // The outbox's own mark too, so the launch's pass over the outbox leaves this entry alone.
    const auto outbox_mark = report_intake::feedback::InFlight::mark(prepared.entry.folder);
    return deliver(prepared.entry);
  }();
  util::OrderedJson info;
  info["short_id"] = prepared.short_id;
  if (outcome) {
    remove_entry(prepared.entry.folder);
    info["outcome"] = "sent";
    info["code"] = outcome->code;
    return ok(std::move(info));
  }
  const auto& error = outcome.error().error;
  const std::string shown = fmt::format("Some({})", error.debug());
  if (error.refused_for_good()) {
    remove_entry(prepared.entry.folder);
    util::log::warn(kTarget, "crash: report {} refused by the report intake ({}); removed", prepared.short_id, shown);
    return fail("not_sent");
  }
  util::log::info(kTarget, "crash: report {} kept for a later launch ({})", prepared.short_id, shown);
  info["outcome"] = "queued";
  return ok(std::move(info));
}

void add_crash_commands(CommandTable& table, const Services& services) {
  // The send row's body holds this pointer, so the registry lives as long as the row and every
  // send marks its entry in the same one.
  auto in_flight = std::make_shared<send::InFlight>();
  table.add({"crash_report_prompt", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(prompt::prompt_info(prompt::crash_dir())); }});
  table.add({"crash_report_preview", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(prompt::preview(prompt::crash_dir())); }});
  table.add({"crash_report_open_preview", Mode::Sync, {{"note", ArgType::Text}}, false, kTopic,
             [](Call& c) { return open_preview(c); }});
  table.add({"crash_report_send", Mode::Async, {}, false, kTopic,
             [services, in_flight](Call& c) { return send_body(services, in_flight, c); }});
  table.add({"crash_report_dismiss", Mode::Sync, {}, false, kTopic, [](Call& c) { return dismiss(c); }});
  // Closes the same two windows as dismiss, but does not dismiss the report.
  table.add({"crash_report_close", Mode::Sync, {}, false, kTopic, [](Call& c) {
               prompt::close_window(c.app, prompt::kPromptLabel);
               prompt::close_window(c.app, prompt::kPreviewLabel);
               return ok();
             }});
}

}  // namespace brindor::app::commands
