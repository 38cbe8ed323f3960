#include "app/commands/report_commands.h"

#include <type_traits>
#include <variant>

#include "app/app_context.h"
#include "app/diagnostic_bundle.h"
#include "feedback/recorder.h"
#include "report_intake/bundle.h"
#include "report_intake/protocol.h"
#include "report_intake/send.h"
#include "report_intake/submission.h"
#include "telemetry/record.h"
#include "telemetry/worker.h"
#include "util/fatal.h"
#include "util/log.h"

namespace brindor::app::commands {

namespace {

constexpr std::string_view kTopic = "crash_report_stats_updates";
constexpr std::string_view kLog = "brindor::feedback";
constexpr std::string_view kUnreadable =
    "invalid args `request` for command `send_report`: not a report request (kind bug or idea, text, "
    "diagnosticsPath, audioPath)";

}  // namespace

report_intake::SendServices report_send_services(const Services& services) {
  if (!services.platform || !services.platform->system_tools || !services.platform->system_facts) {
    util::fatal("commands: sending a report needs the platform's system tools and facts");
  }
  report_intake::SendServices s;
  s.tools = services.platform->system_tools.get();
  s.facts = services.platform->system_facts.get();
  s.reports = report_intake::submission::reports_dir();
  s.record_failure = services.report_failures;
  if (!s.record_failure) {
    // Recording never builds the handle.
    s.record_failure = [handle = services.telemetry](std::string_view kind, std::optional<uint16_t> status,
                                                      bool dropped) {
      telemetry::record_feedback_failed(handle ? &handle() : telemetry::telemetry_if_built(), kind, status, dropped);
    };
  }
  return s;
}

namespace {

Reply reply_of(const report_intake::SendOutcome& outcome) {
  return std::visit(
      [](const auto& o) -> Reply {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, report_intake::Sent>) {
          return ok(util::Json{{"code", o.code}});
        } else if constexpr (std::is_same_v<T, report_intake::Queued>) {
          return ok(util::Json{{"saved", true}});
        } else {
          return std::unexpected(shell::Payload(o.to_json()));
        }
      },
      outcome);
}

app::diagnostic_bundle::Inputs bundle_inputs(const Services& services, const Call& c) {
  app::diagnostic_bundle::Inputs in;
  in.version = c.app.context().version;
  in.platform = services.platform.get();
  in.sidecar = c.ctx ? c.ctx->sidecar.get() : nullptr;
  in.usage_statistics_on = [&services, version = in.version] {
    return telemetry_of(services, version).with_store([](telemetry::Store& s) { return s.enabled; });
  };
  return in;
}

Reply gather_diagnostics(const Services& services, const Call& c) {
  auto built = app::diagnostic_bundle::assemble_diagnostic_zip(bundle_inputs(services, c),
                                                               report_intake::bundle::kFeedbackPrefix, false);
  if (!built) return fail(built.error());
  util::log::info(kLog, "feedback: diagnostics gathered");
  return ok(built->string());
}

Reply build_bundle(const Services& services, const Call& c) {
  auto built = app::diagnostic_bundle::assemble_diagnostic_zip(bundle_inputs(services, c),
                                                               report_intake::bundle::kKeptPrefix,
                                                               c.args.boolean("includeAudio"));
  if (!built) return fail(built.error());
  if (auto shown = services.platform->system_tools->reveal(*built); !shown) {
    util::log::warn(kLog, "diag bundle: reveal failed: {}", shown.error());
  }
  util::log::info(kLog, "diag bundle: wrote {}", built->string());
  return ok(built->string());
}

Reply record_error(feedback::RecordError e) {
  return std::unexpected(*shell::Payload::from_text(feedback::error_json(e)));
}

// The recorder the launch wires; none before that, and a take cannot start.
template <class F>
Reply with_recorder(const Call& c, F&& f) {
  auto recorder = c.app.try_state<feedback::Recorder>();
  if (!recorder) return record_error(feedback::RecordError::Microphone);
  return f(*recorder);
}

Reply record_start(Call& c) {
  return with_recorder(c, [&](feedback::Recorder& r) -> Reply {
    auto started = r.start(c.window_label);
    if (!started) return record_error(started.error());
    return ok();
  });
}

Reply record_stop(Call& c) {
  return with_recorder(c, [](feedback::Recorder& r) -> Reply {
    auto take = r.stop();
    if (!take) return record_error(take.error());
    return ok(take->to_json());
  });
}

template <class F>
Reply on_recorder(const Call& c, F&& f) {
  if (auto recorder = c.app.try_state<feedback::Recorder>()) f(*recorder);
  return ok();
}

}  // namespace

void add_report_commands(CommandTable& table, const Services& services) {
  // Async rows run on the blocking pool, where the freeze and the send may block.
  table.add({"send_report", Mode::Async, {{"request", ArgType::Json}}, false, kTopic, [services](Call& c) {
               auto request = report_intake::read_report_request(c.args.json("request"));
               if (!request) return fail(std::string(kUnreadable));
               return reply_of(report_intake::send_request(report_send_services(services), *request, c.app.context().version));
             }});
  table.add({"report_intake_available", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(report_intake::protocol::configured_url().has_value()); }});
  table.add({"feedback_record_start", Mode::Async, {}, false, kTopic, record_start});
  table.add({"feedback_record_stop", Mode::Async, {}, false, kTopic, record_stop});
  table.add({"feedback_record_cancel", Mode::Sync, {}, false, kTopic,
             [](Call& c) { return on_recorder(c, [](feedback::Recorder& r) { r.cancel(); }); }});
  table.add({"feedback_discard_audio", Mode::Sync, {}, false, kTopic,
             [](Call& c) { return on_recorder(c, [](feedback::Recorder& r) { r.discard_audio(); }); }});
  table.add({"feedback_discard_files", Mode::Sync, {{"paths", ArgType::TextList}}, false, kTopic, [](Call& c) {
               const auto paths = c.args.text_list("paths");
               return on_recorder(c, [&](feedback::Recorder& r) { r.discard_files(paths); });
             }});
  table.add({"feedback_gather_diagnostics", Mode::Async, {}, true, kTopic,
             [services](Call& c) { return gather_diagnostics(services, c); }});
  table.add({"build_diagnostic_bundle", Mode::Async, {{"includeAudio", ArgType::Boolean}}, true, kTopic,
             [services](Call& c) { return build_bundle(services, c); }});
}

}  // namespace brindor::app::commands
