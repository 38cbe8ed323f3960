#include "report_intake/resend.h"

#include <chrono>

#include <fmt/format.h>

#include "report_intake/feedback.h"
#include "report_intake/working_files.h"
#include "util/log.h"

namespace brindor::report_intake::resend {

namespace fs = std::filesystem;
using submission::AttachmentKind;
using submission::Submission;
using submission::WireKind;

namespace {

constexpr std::string_view kLog = "brindor::feedback";
constexpr std::string_view kReportFile = "report.json";

void remove_entry(const fs::path& entry) {
  std::error_code ignored;
  fs::remove_all(entry, ignored);
}

// The attachment a refusal names: audio for the part audio, any other for diagnostics.
std::optional<AttachmentKind> refused_attachment(const Submission& record, const ReportError& error) {
  if (record.kind == WireKind::Crash) return std::nullopt;
  if (error.kind() != "too_large" && error.kind() != "attachment") return std::nullopt;
  const auto part = error.part();
  if (!part) return std::nullopt;
  for (const auto& a : record.attachments) {
    if (submission::attachment_part(a.kind) == *part) return a.kind;
  }
  return std::nullopt;
}

std::string some(const ReportError& error) { return fmt::format("Some({})", error.debug()); }

struct Pass {
  const SendEntry& send;
  const FailureRecorder& record;
  Counts counts;
  bool stop = false;

  void count_failure(const Submission& s, std::string_view kind, std::optional<uint16_t> status, bool dropped) {
    if (s.kind != WireKind::Crash && record) record(kind, status, dropped);
  }

  // Sends until the entry is settled, dropping refused attachments on the way.
  void settle(const fs::path& entry, Submission submission) {
    while (true) {
      const auto outcome = send(submission, entry);
      (void)finish(outcome);
      if (outcome) {
        remove_entry(entry);
        ++counts.sent;
        return;
      }
      const auto& failed = outcome.error();
      if (auto kind = refused_attachment(submission, failed.error)) {
        util::log::warn(kLog, "feedback: a queued report's {} was refused; its text goes without it",
                        submission::attachment_debug_name(*kind));
        Submission reduced = submission.without(*kind);
        // The reduced record is kept before the file goes, so a crash here never sends a report naming a missing file.
        if (auto kept = submission::persist(entry / kReportFile, reduced); kept) {
          std::error_code ignored;
          fs::remove(entry / submission::attachment_file(*kind), ignored);
          submission = std::move(reduced);
          continue;
        } else {
          util::log::warn(kLog, "feedback: the reduced report could not be kept: {}", kept.error().message);
          keep(submission, Server{}, std::nullopt, false);
          return;
        }
      }
      if (failed.error.refused_for_good()) {
        util::log::warn(kLog, "feedback: a queued report was refused for good and removed: {}", some(failed.error));
        remove_entry(entry);
        ++counts.removed;
        count_failure(submission, failed.error.kind(), failed.status, true);
        return;
      }
      const auto kind = failed.error.kind();
      keep(submission, failed.error, failed.status, kind == "not_configured" || kind == "rate_limited" || kind == "network");
      return;
    }
  }

  void keep(const Submission& s, const ReportError& error, std::optional<uint16_t> status, bool stops) {
    ++counts.kept;
    if (stops) stop = true;
    count_failure(s, error.kind(), status, false);
  }

  void one(const fs::path& entry, uint64_t now) {
    auto loaded = submission::load(entry / kReportFile);
    if (feedback::is_stale(entry, loaded, now)) {
      remove_entry(entry);
      ++counts.removed;
      return;
    }
    if (!loaded || stop || feedback::in_flight(entry)) {
      ++counts.kept;
      return;
    }
    const auto mark = feedback::InFlight::mark(entry);
    settle(entry, std::move(*loaded));
  }
};

uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0 : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

Counts retry_in_with(const std::vector<fs::path>& entries, uint64_t now, const SendEntry& send,
                     const FailureRecorder& record) {
  Pass pass{send, record, {}, false};
  for (const auto& entry : entries) pass.one(entry, now);
  return pass.counts;
}

void at_launch(const SendServices& services, std::string_view description_name) {
  const fs::path& reports = services.reports;
  working_files::sweep_working_files(reports, description_name, std::chrono::system_clock::now());
  if (const size_t n = feedback::expire_in(reports, unix_now()); n > 0) {
    util::log::info(kLog, "feedback: {} queued reports past 90 days removed", n);
  }
  const auto waiting = feedback::entries(reports);
  if (waiting.empty()) return;
  const auto endpoint = services.endpoint ? services.endpoint() : protocol::configured_url();
  if (!endpoint) {
    util::log::info(kLog, "feedback: queued reports wait, no intake endpoint in this build");
    return;
  }
  const SendEntry send = [&services](const Submission& record, const fs::path& entry) {
    return send_frozen(services, record, entry);
  };
  const auto counts = retry_in_with(feedback::entries(reports), unix_now(), send, services.record_failure);
  util::log::info(kLog, "feedback: queued reports at launch: {} sent, {} kept, {} removed", counts.sent, counts.kept,
                  counts.removed);
}

}  // namespace brindor::report_intake::resend
