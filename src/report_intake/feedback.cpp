/*
 * Turns a written report or a crash payload into an entry folder of its own in the outbox, holding
 * the attachments and a record that describes them. Both freeze functions go through in_new_entry,
 * which makes the folder, runs their steps, removes the folder if a step fails and otherwise
 * prunes the oldest entries past the cap. Errors come in two kinds: Refused for a report that
 * cannot be accepted, Disk for file work or packing that failed. Separately, InFlight guards mark
 * entries in a set shared by the whole process, and expire_in clears entries past their age.
 */
#include "report_intake/feedback.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "report_intake/audio.h"
#include "report_intake/fence.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/private_dirs.h"
#include "util/text.h"

namespace brindor::report_intake::feedback {

namespace fs = std::filesystem;
using submission::AttachmentKind;
using submission::Frozen;
using submission::Meta;
using submission::Submission;

namespace {

constexpr std::string_view kLog = "brindor::feedback";

// Paths match by their components as written, so an entry must be marked and queried under the
// same spelling.
struct InFlightSet {
  std::mutex mu;
  std::set<fs::path> paths;
};

InFlightSet& in_flight_set() {
  static InFlightSet set;
  return set;
}

std::unexpected<QueueError> refused(ReportError error) { return std::unexpected(QueueError(Refused{std::move(error)})); }
std::unexpected<QueueError> disk(std::string_view ctx, const util::IoError& error) {
  return std::unexpected(QueueError(Disk{disk_message(ctx, error)}));
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Whether `path` lies in `folder` (both canonical), compared by components.
bool lies_in(const fs::path& path, const fs::path& folder) {
  // Comparing components rather than characters keeps siblings apart: with the folder /r/out,
  // /r/out/a/x.zip lies in it and /r/out2/x.zip does not. The folder itself does not count,
  // because nothing of the path is left over.
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end() && p != path.end();
}

// The accepted attachment paths, diagnostics first; nothing is created here.
struct Accepted {
  std::optional<fs::path> diagnostics;
  std::optional<fs::path> audio;
};

std::expected<Accepted, QueueError> accept_attachments(const ReportRequest& request, const fs::path& reports) {
  Accepted accepted;
  if (request.diagnostics_path) {
    auto path = fenced(*request.diagnostics_path, ReportPart::Diagnostics, reports);
    if (!path) return refused(path.error());
    accepted.diagnostics = *path;
  }
  if (request.audio_path) {
    auto path = fenced(*request.audio_path, ReportPart::Audio, reports);
    if (!path) return refused(path.error());
    accepted.audio = *path;
  }
  for (auto [path, part] : {std::pair{&accepted.diagnostics, ReportPart::Diagnostics},
                            std::pair{&accepted.audio, ReportPart::Audio}}) {
    if (!*path) continue;
    std::error_code ec;
    // Resolved only when there is an attachment to check, so a report of text alone does not fail
    // here. The links in the reports path must be resolved, or the comparison with the fenced path
    // could miss.
    const fs::path canonical_reports = fs::canonical(reports, ec);
    if (ec) return disk(context::kReportsDir, util::IoError::from_errno(ec.value(), reports.string()));
    // An attachment is never taken from another entry.
    if (lies_in(**path, canonical_reports / submission::kOutboxFolder)) return refused(Attachment{part});
  }
  return accepted;
}

std::expected<fs::path, QueueError> make_outbox(const fs::path& reports) {
  const fs::path outbox = submission::outbox_dir(reports);
  if (auto made = util::make_private_dirs(outbox); !made) return disk(context::kOutbox, made.error());
  return outbox;
}

std::expected<fs::path, QueueError> make_entry(const fs::path& outbox, uint64_t created_at) {
  auto entry = submission::make_entry_dir(outbox, submission::entry_name(created_at));
  if (!entry) return disk(context::kOutboxEntry, entry.error());
  return *entry;
}

// The steps after the entry folder exists; the caller removes the folder on failure.
std::expected<std::vector<Frozen>, QueueError> keep_attachments(platform::SystemTools& tools, const Accepted& accepted,
                                                                const fs::path& entry) {
  std::vector<Frozen> frozen;
  if (accepted.diagnostics) {
    const auto name = submission::attachment_file(AttachmentKind::Diagnostics);
    const fs::path target = entry / name;
    if (*accepted.diagnostics != target) {
      if (auto kept = submission::link_or_copy(*accepted.diagnostics, target); !kept) {
        return disk(context::kKeepDiagnostics, kept.error());
      }
    }
    // Describes the file now in the entry rather than the caller's, so the record speaks of what
    // was kept.
    auto described = submission::describe(entry, name, AttachmentKind::Diagnostics);
    if (!described) return refused(described.error());
    frozen.push_back(std::move(*described));
  }
  if (accepted.audio) {
    const auto name = submission::attachment_file(AttachmentKind::Audio);
    if (auto compressed = audio::compress_description(tools, *accepted.audio, entry / name); !compressed) {
      // The reason goes only to the log; the caller learns just that the audio part was refused.
      util::log::warn(kLog, "feedback: description audio not compressed: {}", compressed.error());
      return refused(Attachment{ReportPart::Audio});
    }
    auto described = submission::describe(entry, name, AttachmentKind::Audio);
    if (!described) return refused(described.error());
    frozen.push_back(std::move(*described));
  }
  return frozen;
}

// Called as the last step of both freezes, so a record is written only once the attachments it
// lists are in place.
std::expected<void, QueueError> persist_record(const fs::path& entry, const Submission& record) {
  if (auto written = submission::persist(entry / submission::kRecordFile, record); !written) {
    return disk(context::kWriteReport, written.error());
  }
  return {};
}

// Runs `steps` on a fresh entry folder and removes the folder when they fail.
template <class Steps>
std::expected<FrozenEntry, QueueError> in_new_entry(const fs::path& reports, uint64_t created_at, Steps steps) {
  // A failure up to make_entry has no entry folder to remove. Pruning waits until the steps
  // succeed, so a failed freeze does not push out an older report, and it is told to spare the new
  // entry.
  auto outbox = make_outbox(reports);
  if (!outbox) return std::unexpected(outbox.error());
  auto entry = make_entry(*outbox, created_at);
  if (!entry) return std::unexpected(entry.error());
  auto record = steps(*entry);
  if (!record) {
    remove_quietly(*entry);
    return std::unexpected(record.error());
  }
  prune(reports, *entry);
  return FrozenEntry{*entry, std::move(*record)};
}

std::expected<void, std::string> pack_crash(platform::SystemTools& tools, const fs::path& json, const fs::path& zip) {
  auto packed = tools.zip(json, zip);
  if (!packed) return std::unexpected(fmt::format("zip: {}", packed.error()));
  if (!packed->success()) return std::unexpected(fmt::format("zip exited {}", packed->describe()));
  return {};
}

// Takes the digits before the first dash, or the whole name if there is none: "120-2" and "120"
// both give 120. "12x-1", "-5" and a number too large for 64 bits give nothing, which sends
// is_stale on to the folder's modification time.
std::optional<uint64_t> leading_seconds(const std::string& name) {
  const std::string_view digits = std::string_view(name).substr(0, name.find('-'));
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

// Zero stands for an unreadable or pre-epoch time; is_stale then sees an age equal to the present
// time, so such an entry normally counts as expired.
uint64_t modified_seconds(const fs::path& entry) {
  struct stat st {};
  if (::stat(entry.c_str(), &st) != 0 || st.st_mtime < 0) return 0;
  return static_cast<uint64_t>(st.st_mtime);
}

}  // namespace

std::string disk_message(std::string_view ctx, const util::IoError& error) {
  return fmt::format("{}: {}", ctx, error.message);
}

uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

std::expected<FrozenEntry, QueueError> freeze_for_send(platform::SystemTools& tools, const fs::path& reports,
                                                       const ReportRequest& request, const Meta& meta,
                                                       uint64_t created_at) {
  // The limit applies to the trimmed text and counts bytes, not characters; text of exactly
  // kLargestText bytes passes. These checks and the attachment checks come before in_new_entry, so
  // a report they refuse leaves no folder behind.
  const std::string text(util::trim(request.text));
  if (text.empty()) return refused(EmptyText{});
  if (text.size() > kLargestText) return refused(TooLarge{ReportPart::Text});
  auto accepted = accept_attachments(request, reports);
  if (!accepted) return std::unexpected(accepted.error());
  return in_new_entry(reports, created_at, [&](const fs::path& entry) -> std::expected<Submission, QueueError> {
    auto frozen = keep_attachments(tools, *accepted, entry);
    if (!frozen) return std::unexpected(frozen.error());
    auto record =
        Submission::create(submission::wire_kind_of(request.kind), text, meta, std::move(*frozen), created_at);
    if (auto written = persist_record(entry, record); !written) return std::unexpected(written.error());
    return record;
  });
}

std::expected<FrozenEntry, QueueError> freeze_crash(platform::SystemTools& tools, const fs::path& reports,
                                                    std::string_view short_id, std::string_view payload,
                                                    const Meta& meta, uint64_t created_at) {
  return in_new_entry(reports, created_at, [&](const fs::path& entry) -> std::expected<Submission, QueueError> {
    const fs::path json = entry / fmt::format("brindor-crash-report-{}.json", short_id);
    const auto zip_name = submission::attachment_file(AttachmentKind::Crash);
    if (auto written = util::atomic_write(json, payload, {.mode = util::kPrivateFileMode}); !written) {
      return disk(context::kWriteCrashReport, written.error());
    }
    auto packed = pack_crash(tools, json, entry / zip_name);
    // The plain JSON is only the archiver's input. It is removed before the result of packing is
    // examined, so the entry goes on with the zip alone.
    std::error_code ec;
    fs::remove(json, ec);
    if (!packed) return std::unexpected(QueueError(Disk{packed.error()}));
    auto described = submission::describe(entry, zip_name, AttachmentKind::Crash);
    if (!described) return refused(described.error());
    auto record = Submission::create(submission::WireKind::Crash, fmt::format("Brindor crash report {}", short_id),
                                     meta, {std::move(*described)}, created_at);
    if (auto written = persist_record(entry, record); !written) return std::unexpected(written.error());
    return record;
  });
}

// The guard becomes held only after the insert, so if inserting throws, its destructor has nothing
// to erase. The set holds a path once however many guards mark it, so the first release clears the
// mark for all of them.
InFlight InFlight::mark(fs::path entry) {
  InFlight guard(std::move(entry));
  auto& set = in_flight_set();
  std::lock_guard lock(set.mu);
  set.paths.insert(guard.entry_);
  guard.held_ = true;
  return guard;
}

// Clearing the source's flag leaves a single guard responsible for the erase.
InFlight::InFlight(InFlight&& other) noexcept : entry_(std::move(other.entry_)), held_(std::exchange(other.held_, false)) {}

InFlight& InFlight::operator=(InFlight&& other) noexcept {
  if (this != &other) {
    // The old mark must go before entry_ is overwritten, since release erases whatever path entry_
    // holds.
    release();
    entry_ = std::move(other.entry_);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

InFlight::~InFlight() { release(); }

void InFlight::release() {
  if (!held_) return;
  held_ = false;
  auto& set = in_flight_set();
  std::lock_guard lock(set.mu);
  set.paths.erase(entry_);
}

bool in_flight(const fs::path& entry) {
  auto& set = in_flight_set();
  std::lock_guard lock(set.mu);
  return set.paths.contains(entry);
}

// A missing or unreadable outbox gives an empty list, and an error midway keeps what was found so
// far. Plain files are skipped. Sorting by path puts the oldest first as long as the seconds that
// lead the names have equally many digits; prune relies on this order.
std::vector<fs::path> entries(const fs::path& reports) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(submission::outbox_dir(reports), ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    if (it->is_directory(kind_ec) && !kind_ec) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void prune(const fs::path& reports, const std::optional<fs::path>& keep) {
  auto all = entries(reports);
  if (all.size() <= kKeptEntries) return;
  size_t excess = all.size() - kKeptEntries;
  // The entry a freeze has just made may sort among the oldest (a clock set
  // back, or a name beside another of the same second); it stays, and the
  // next oldest goes in its place.
  for (const auto& entry : all) {
    if (excess == 0) break;
    // A spared entry does not lower the excess: with two too many and the kept entry sorted first,
    // the second and third are removed.
    if (keep && entry == *keep) continue;
    util::log::info(kLog, "feedback: oldest queued report dropped past the cap");
    remove_quietly(entry);
    --excess;
  }
}

// The creation time comes from the record if there is one, then from the folder's name, then from
// its modification time. A time in the future gives age 0, which also keeps the unsigned
// subtraction from wrapping. An age of exactly kExpirySeconds is not yet stale.
bool is_stale(const fs::path& entry, const std::optional<Submission>& record, uint64_t now) {
  uint64_t created = 0;
  if (record) {
    created = record->created_at;
  } else if (auto named = leading_seconds(entry.filename().string())) {
    created = *named;
  } else {
    created = modified_seconds(entry);
  }
  const uint64_t age = created > now ? 0 : now - created;
  return age > kExpirySeconds;
}

size_t expire_in(const fs::path& reports, uint64_t now) {
  size_t removed = 0;
  // The list is complete before the first removal, so deleting folders does not disturb a running
  // directory iteration. The result counts entries found stale, since remove_quietly reports no
  // failure.
  for (const auto& entry : entries(reports)) {
    if (!is_stale(entry, submission::load(entry / submission::kRecordFile), now)) continue;
    remove_quietly(entry);
    ++removed;
  }
  return removed;
}

}  // namespace brindor::report_intake::feedback
