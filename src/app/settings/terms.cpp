/*
 * Records which terms the user accepted and answers whether that acceptance still counts. A record
 * goes to the file first; if the write fails, the acceptance is held in memory, where readers find
 * it ahead of the file, and a detached thread retries with growing waits until nothing is left
 * unsaved. The write lock orders whole writes, the session lock guards the in-memory copy, and an
 * atomic flag keeps the retry to one thread.
 */
#include "app/settings/terms.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <fmt/std.h>
#include <toml++/toml.h>

#include "core/paths.h"
#include "telemetry/protocol.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/read_file.h"
#include "util/thread.h"
#include "util/toml_writer.h"

namespace brindor::app::settings::terms {

namespace {
constexpr std::string_view kTarget = "brindor::app::terms";
constexpr std::string_view kRetryThread = "terms-retry";
constexpr std::chrono::seconds kFirstWait{5};
constexpr std::chrono::seconds kWaitCountedAtMost{900};
// Read and write for the file's owner, nothing for group or others.
constexpr mode_t kFileMode = 0600;

std::string step_failure(util::AtomicWriteStep step, const std::filesystem::path& path, const util::IoError& e) {
  switch (step) {
    case util::AtomicWriteStep::Create:
      return fmt::format("create {}: {}", path.string(), e.message);
    case util::AtomicWriteStep::Rename:
      return fmt::format("rename {}: {}", path.string(), e.message);
    default:
      return fmt::format("write {}: {}", path.string(), e.message);
  }
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, const TermsAcceptance& acceptance) {
  auto text = to_toml(acceptance);
  if (!text) return std::unexpected(text.error());
  std::error_code ec;
  // A folder that already exists is no error here, so this costs nothing on later writes.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("mkdir {}: {}", path.parent_path().string(), ec.message()));
  // atomic_write reports through this variable which step failed, and step_failure turns it into
  // the verb of the error text.
  util::AtomicWriteStep step = util::AtomicWriteStep::Create;
  auto written = util::atomic_write(path, *text, {.sync_folder = true, .mode = kFileMode, .failed_step = &step});
  if (!written) return std::unexpected(step_failure(step, path, written.error()));
  return {};
}
}  // namespace

util::OrderedJson to_json(const TermsAcceptance& acceptance) {
  util::OrderedJson out;
  out["version"] = acceptance.version;
  out["accepted_at"] = acceptance.accepted_at;
  return out;
}

std::expected<std::string, std::string> to_toml(const TermsAcceptance& acceptance) {
  util::TomlWriter w;
  w.put("version", acceptance.version);
  w.put("accepted_at", acceptance.accepted_at);
  return std::move(w).finish();
}

// A missing key or one of another type, such as version = 3, yields no text and so no acceptance;
// malformed TOML ends the same way through the catch.
std::optional<TermsAcceptance> parse(std::string_view toml_text) {
  try {
    auto doc = toml::parse(toml_text);
    auto version = doc["version"].value<std::string>();
    auto accepted_at = doc["accepted_at"].value<std::string>();
    if (!version || !accepted_at) return std::nullopt;
    return TermsAcceptance{std::move(*version), std::move(*accepted_at)};
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

// Equality, not order: "2026-11-08-2" counts, while "2026-11-10-1" does not, although it lies
// between the two accepted texts.
bool is_current_version(std::string_view version) { return version == kCurrentVersion || version == kEarlierHonoured; }

std::chrono::seconds next_retry_wait(std::chrono::seconds previous) {
  // From 5 s the waits run 10, 20, 40 and so on to 640 and 1280; then min(1280, 900) * 2 gives
  // 1800 s, where they stay.
  return std::min(previous, kWaitCountedAtMost) * 2;
}

Terms::Terms(Options options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = &util::system_clock();
  if (!options_.sleep) options_.sleep = [](std::chrono::seconds d) { std::this_thread::sleep_for(d); };
}

std::shared_ptr<Terms> Terms::in_data_folder() {
  // Must be owned by a shared_ptr, because start_retry calls shared_from_this.
  return std::make_shared<Terms>(Options{.path = [] { return core::paths::app_data_dir() / kFileName; }});
}

std::optional<TermsAcceptance> Terms::session() const {
  std::lock_guard lock(session_mu_);
  return session_;
}

std::optional<TermsAcceptance> Terms::in_force() const {
  if (auto unsaved = session()) return unsaved;
  auto text = util::read_file(options_.path());
  if (!text) return std::nullopt;
  return parse(*text);
}

bool Terms::current() const {
  auto acceptance = in_force();
  return acceptance && is_current_version(acceptance->version);
}

// Despite the name, an unsaved acceptance of this session is judged too, since in_force prefers
// it.
bool Terms::older_on_file() const {
  auto acceptance = in_force();
  return acceptance && !is_current_version(acceptance->version);
}

bool Terms::record_at(const TermsAcceptance& acceptance) {
  // Lock order is write_mu_, then session_mu_. The second is taken only after the disk work, so
  // readers of the session do not wait for a slow write.
  std::lock_guard write(write_mu_);
  auto written = write_file(options_.path(), acceptance);
  std::lock_guard lock(session_mu_);
  if (written) {
    // The file now holds the acceptance, so the copy that would hide it from in_force is dropped.
    session_.reset();
    return true;
  }
  util::log::warn(kTarget, kNotSavedLine, written.error());
  session_ = acceptance;
  return false;
}

void Terms::record(std::string_view version) {
  TermsAcceptance acceptance{std::string(version), telemetry::rfc3339_utc(options_.clock->now())};
  if (!record_at(acceptance)) start_retry();
}

void Terms::start_retry() {
  bool idle = false;
  // Only the caller that turns the flag from false to true starts a thread; the others rely on the
  // one already running.
  if (!retry_running_.compare_exchange_strong(idle, true)) return;
  // The thread is detached, so it holds its own reference to keep this object alive while it
  // sleeps.
  auto self = shared_from_this();
  auto started = util::spawn_named(std::string(kRetryThread), [self] { self->retry_loop(); });
  if (started) {
    started->detach();
    return;
  }
  // Without the writer the acceptance still counts until the process ends.
  util::log::warn(kTarget, "terms acceptance retry not started: {}", started.error().message);
  // Lowered again so that a later failed record can try to start the writer once more.
  retry_running_.store(false);
}

void Terms::retry_loop() {
  std::chrono::seconds wait = kFirstWait;
  for (;;) {
    options_.sleep(wait);
    auto unsaved = session();
    // Nothing unsaved means another write has succeeded in the meantime, which ends the retry just
    // as well.
    const bool saved = !unsaved || record_at(*unsaved);
    if (saved) {
      if (unsaved) util::log::info(kTarget, kSavedOnRetryLine);
      // The flag must drop before session() is read again. In the other order, a record failing
      // between the two would see the flag still up, start no thread and be left without a writer.
      retry_running_.store(false);
      // A write that failed while this writer was finishing found it still running: carry on for it.
      bool idle = false;
      // A lost exchange means a new thread has already taken over, so this one ends.
      if (!session() || !retry_running_.compare_exchange_strong(idle, true)) return;
      wait = kFirstWait;
      continue;
    }
    wait = next_retry_wait(wait);
  }
}

}  // namespace brindor::app::settings::terms
