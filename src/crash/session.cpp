/*
 * Holds two process-wide values, the data folder and the last run's verdict, in atomics that
 * accept one write each. The quit notes read the folder and build a marker store on it for that
 * single call, so they do nothing until set_data_dir has run.
 */
#include "crash/session.h"

#include <atomic>
#include <chrono>

#include "util/log.h"

namespace brindor::crash {

namespace {
// Set once and never freed: a quit path may read it while the process ends.
std::atomic<const std::filesystem::path*> g_data_dir{nullptr};
// Must stay outside the values of Verdict; an enumerator equal to -1 would read as unset.
constexpr int kNoVerdict = -1;
std::atomic<int> g_verdict{kNoVerdict};
}  // namespace

uint64_t now_unix() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // Without the test, -1 would convert to 18446744073709551615.
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

void set_data_dir(const std::filesystem::path& dir) {
  if (g_data_dir.load(std::memory_order_acquire) != nullptr) return;
  auto* copy = new std::filesystem::path(dir);
  const std::filesystem::path* expected = nullptr;
  // Two threads can both pass the check above; the loser frees its copy and the first path stays.
  if (!g_data_dir.compare_exchange_strong(expected, copy, std::memory_order_acq_rel)) delete copy;
}

const std::filesystem::path* data_dir() { return g_data_dir.load(std::memory_order_acquire); }

void set_verdict(marker::Verdict v) {
  int expected = kNoVerdict;
  g_verdict.compare_exchange_strong(expected, static_cast<int>(v), std::memory_order_acq_rel);
}

std::optional<marker::Verdict> verdict() {
  const int v = g_verdict.load(std::memory_order_acquire);
  if (v == kNoVerdict) return std::nullopt;
  return static_cast<marker::Verdict>(v);
}

void log_verdict() {
  const auto v = verdict();
  if (!v || *v == marker::Verdict::Normal) return;
  util::log::info("brindor::crash", "crash: the last session ended as {}", marker::verdict_word(*v));
}

void note_quitting() {
  const auto* dir = data_dir();
  if (dir == nullptr) return;
  marker::FileStore store(*dir);
  marker::mark_quitting(store);
}

void note_clean_exit() {
  const auto* dir = data_dir();
  if (dir == nullptr) return;
  marker::FileStore store(*dir);
  (void)store.remove();
}

}  // namespace brindor::crash
