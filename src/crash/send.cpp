/*
 * Turns a prompted crash report into an outbox entry and tracks which entries are being delivered.
 * send_with loads the report, runs the tripwire over a rendering of it, freezes the final payload
 * through freeze_crash and then marks the stored state as sent. freeze_crash makes the folder and
 * leaves its contents to fill_entry. InFlight stands apart from that path: a mutex-guarded set of
 * folders that stay listed as long as their guards live.
 */
#include "crash/send.h"

#include <system_error>

#include <fmt/format.h>

#include "crash/pack.h"
#include "crash/report.h"
#include "util/atomic_write.h"

namespace brindor::crash::send {

namespace fs = std::filesystem;
namespace sub = report_intake::submission;

namespace {

constexpr mode_t kOwnerOnly = 0600;

void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

std::expected<Entry, std::string> fill_entry(const fs::path& folder, std::string_view short_id,
                                             std::string_view payload, const sub::Meta& stamp, uint64_t now) {
  const std::string json_name = fmt::format("brindor-crash-report-{}.json", short_id);
  const auto zip_name = sub::attachment_file(sub::AttachmentKind::Crash);
  if (auto w = util::atomic_write(folder / zip_name, pack::stored_zip(json_name, payload), {.mode = kOwnerOnly}); !w) {
    return std::unexpected(fmt::format("write crash report: {}", w.error().message));
  }
  auto frozen = sub::describe(folder, zip_name, sub::AttachmentKind::Crash);
  if (!frozen) return std::unexpected(fmt::format("describe crash.zip: {}", frozen.error().debug()));
  auto record = sub::Submission::create(sub::WireKind::Crash, fmt::format("Brindor crash report {}", short_id), stamp,
                                        {*frozen}, now);
  // The record goes in last, so a folder that has one already holds its finished zip.
  if (auto w = sub::persist(folder / sub::kRecordFile, record); !w) {
    return std::unexpected(fmt::format("write report: {}", w.error().message));
  }
  return Entry{folder, std::move(record)};
}

}  // namespace

std::expected<Entry, std::string> freeze_crash(const fs::path& reports_dir, std::string_view short_id,
                                               std::string_view payload, const sub::Meta& stamp, uint64_t now) {
  const fs::path outbox = sub::outbox_dir(reports_dir);
  auto folder = sub::make_entry_dir(outbox, sub::entry_name(now));
  if (!folder) return std::unexpected(fmt::format("outbox entry: {}", folder.error().message));
  auto entry = fill_entry(*folder, short_id, payload, stamp, now);
  // fill_entry returns early without tidying up; this one place drops the half-filled folder for
  // all its failures.
  if (!entry) remove_folder(*folder);
  return entry;
}

std::expected<Prepared, SendError> send_with(const fs::path& crash_dir, const fs::path& reports_dir,
                                             const sanitize::Identity& identity, const sub::Meta& stamp,
                                             uint64_t now) {
  auto pair = report::load(crash_dir);
  // After a successful send the status is Sent, so a second call ends here with NoReport.
  if (!pair || pair->second.status != report::Status::Prompted) return std::unexpected(NoReport{});
  const auto& [crash_report, state] = *pair;
  if (auto tokens = report::tripwire(crash_report, report::render_payload(crash_report, ""), identity);
      !tokens.empty()) {
    return std::unexpected(Tokens{std::move(tokens)});
  }
  const std::string payload = report::render_payload(crash_report, state.note);
  const std::string id = report::short_id(crash_report.report_id);
  // Freezing comes before the status change: if it fails, the report is still Prompted and can be
  // sent again.
  auto entry = freeze_crash(reports_dir, id, payload, stamp, now);
  if (!entry) return std::unexpected(KeepFailed{entry.error()});
  // The state is read afresh so that whatever was written to it during the freeze is kept; only
  // the status changes.
  if (auto again = report::load(crash_dir)) {
    auto sent = again->second;
    sent.status = report::Status::Sent;
    if (auto w = report::write_json(crash_dir / report::kStateFile, sent); !w) {
      return std::unexpected(KeepFailed{w.error().message});
    }
  }
  return Prepared{id, std::move(*entry)};
}

// The returned guard cannot be copied, so it releases the folder once. It points back at this set,
// which must outlive it.
InFlight::Guard InFlight::mark(const fs::path& folder) {
  std::lock_guard lock(mu_);
  folders_.insert(folder);
  return Guard(*this, folder);
}

bool InFlight::contains(const fs::path& folder) const {
  std::lock_guard lock(mu_);
  return folders_.contains(folder);
}

void InFlight::release(const fs::path& folder) {
  std::lock_guard lock(mu_);
  folders_.erase(folder);
}

}  // namespace brindor::crash::send
