/*
 * Turns one recorded install failure into one bug report. The record leaves the flow's `failures`
 * map first, then the version joins `reported`, and after that the text is built and handed to the
 * caller's `send`, whose outcome is reduced to a bool. Both containers are shared with
 * updater_apply.cpp, which looks at `reported` before it records a failure.
 */
#include "updater/update_report.h"

#include <optional>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "util/log.h"

namespace brindor::updater::report {

namespace {

constexpr std::string_view kTarget = "brindor::updater";
constexpr std::string_view kReportFormat =
    "Brindor could not install an update.\nRunning: {}\nUpdate: {}\nStage: {}\nCode: {}\n"
    "Sent from the update card's Send report (Dev look 2026-11-06).";

std::optional<flow::InstallFailure> take_failure(flow::UpdaterFlow& flow, const std::string& version) {
  // Find and erase share one `with` call, so a record is handed out once; the next call for the
  // version gets nullopt until another failure is recorded.
  return flow.failures.with([&](auto& failures) -> std::optional<flow::InstallFailure> {
    auto it = failures.find(version);
    if (it == failures.end()) return std::nullopt;
    flow::InstallFailure taken = std::move(it->second);
    failures.erase(it);
    return taken;
  });
}

// Logs what came of the send; true when it was sent.
bool settle(const report_intake::SendOutcome& outcome) {
  return std::visit(
      [](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, report_intake::Sent>) {
          return true;
        } else if constexpr (std::is_same_v<T, report_intake::Queued>) {
          // Queued counts as not sent for the caller, although the version is already in
          // `reported` by then.
          util::log::info(kTarget, "updater: the failure report is kept for a later launch");
          return false;
        } else {
          util::log::warn(kTarget, "updater: the failure report was not sent ({})", o.debug());
          return false;
        }
      },
      outcome);
}

}  // namespace

bool first_report(flow::UpdaterFlow& flow, const std::string& version) {
  // For "1.4.0" twice in a row, insert(...).second is true and then false.
  return flow.reported.with([&](auto& reported) { return reported.insert(version).second; });
}

std::string report_text(std::string_view running, std::string_view version, const flow::InstallFailure& failure) {
  return fmt::format(kReportFormat, running, version, failure.stage, failure.code);
}

bool updater_send_report(flow::UpdaterFlow& flow, std::string_view running, const std::string& version,
                         const Send& send) {
  // The record is consumed here even when first_report then says no or the send fails.
  auto failure = take_failure(flow, version);
  if (!failure) return false;
  // Joins `reported` before the send, so whatever comes of it no second report of the version is offered.
  if (!first_report(flow, version)) return false;
  util::log::info(kTarget, "updater: Send report pressed for {}", version);
  report_intake::ReportRequest request;
  request.kind = report_intake::ReportKind::Bug;
  request.text = report_text(running, version, *failure);
  util::log::warn(kTarget, "updater: sending the {} failure report ({}, {})", version, failure->stage, failure->code);
  return settle(send(request));
}

}  // namespace brindor::updater::report
