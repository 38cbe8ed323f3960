/*
 * Samples the memory of two processes on a background thread and condenses the readings into
 * periodic rows and per-dictation figures. run() repeats pass(), which refreshes the sidecar id,
 * takes a reading, appends it to the history and, once a summary period has elapsed, logs a row
 * and hands it to the sink. take_memory is called from another thread and combines the stored
 * readings of its window with one fresh reading. mu_ covers what both threads touch, stop_mu_
 * covers starting and stopping, and the peaks and period start belong to the loop alone. The clock
 * and reader are held by reference and must outlive the sampler.
 */
#include "telemetry/memory_sampler.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "platform/posix/process.h"
#include "util/log.h"

namespace brindor::telemetry::memory_sampler {

namespace {

constexpr std::string_view kTarget = "brindor::telemetry::memory_sampler";
constexpr std::string_view kRowLine =
    "memory row app_footprint_mb={} sidecar_footprint_mb={} app_footprint_peak_mb={} sidecar_footprint_peak_mb={} "
    "model_key={}";
constexpr std::string_view kOverrideLine = "dev override memory sample interval {} ms";
constexpr std::string_view kSpawnFailed = "memory sampler: thread spawn failed: {}";
constexpr std::string_view kNone = "none";
constexpr std::chrono::milliseconds kDefaultInterval{1000};
constexpr std::chrono::milliseconds kShortest{10};
constexpr std::chrono::milliseconds kLongest{60'000};
constexpr uint64_t kMiB = 1'048'576;

std::string mb_text(std::optional<uint32_t> mb) { return mb ? std::to_string(*mb) : std::string(kNone); }

// An absent value means no reading, not zero, so the other side wins; the result is absent only if
// both are.
std::optional<uint32_t> max_of(std::optional<uint32_t> a, std::optional<uint32_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Running peak and mean for one process. With no readings both answers are absent, so an
// unreadable process is not reported as using 0 MB.
struct Side {
  uint32_t peak = 0;
  uint64_t sum = 0;
  uint64_t count = 0;
  void add(uint32_t mb) {
    peak = std::max(peak, mb);
    sum += mb;
    ++count;
  }
  std::optional<uint32_t> peak_mb() const { return count ? std::optional(peak) : std::nullopt; }
  std::optional<uint32_t> mean_mb() const {
    if (!count) return std::nullopt;
    // Adding half the count rounds half up: readings of 2 and 3 give (5 + 1) / 2 = 3.
    return static_cast<uint32_t>((sum + count / 2) / count);
  }
};

}  // namespace

uint32_t to_mb(uint64_t bytes) {
  const uint64_t max = std::numeric_limits<uint32_t>::max();
  // Tested before rounding, so that neither the addition below nor the cast can overflow. Below
  // the limit, 1.5 MiB becomes 2 and anything under half a MiB becomes 0.
  if (bytes >= (max + 1) * kMiB - kMiB / 2) return static_cast<uint32_t>(max);
  return static_cast<uint32_t>((bytes + kMiB / 2) / kMiB);
}

std::chrono::milliseconds sample_interval(std::string_view bundle_id, std::optional<std::string_view> value) {
  // Any other bundle id ignores the variable entirely.
  if (!bundle_id.ends_with(".dev") || !value) return kDefaultInterval;
  std::string_view text = trimmed(*value);
  if (text.starts_with('+')) text.remove_prefix(1);
  // Only digits may remain, so "-5", "1.5" and an empty text fall back to the default. Of valid
  // texts, "+250" gives 250 ms, "5" is raised to 10 and "90000" is lowered to 60000.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return kDefaultInterval;
  }
  uint64_t ms = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // A number too large for 64 bits gives the default interval, not the longest one.
  if (ec != std::errc() || end != text.data() + text.size()) return kDefaultInterval;
  return std::chrono::milliseconds(
      std::clamp<uint64_t>(ms, kShortest.count(), kLongest.count()));
}

std::optional<uint64_t> ProcFootprintReader::footprint(pid_t pid) { return platform::posix::resident_bytes(pid); }

Sampler::Sampler(const util::Clock& clock, FootprintReader& reader, Hooks hooks, Timing timing)
    : clock_(clock), reader_(reader), hooks_(std::move(hooks)), timing_(timing), period_start_(clock.monotonic()) {
  if (hooks_.self == 0) hooks_.self = ::getpid();
}

Sampler::~Sampler() {
  {
    // The flag is set under the mutex so that the loop cannot test it, miss the notification and
    // then sleep out its whole wait. The join comes before any member is destroyed, because the
    // thread uses them.
    std::lock_guard lock(stop_mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool Sampler::start() {
  {
    std::lock_guard lock(stop_mu_);
    if (started_) return false;
    // Set before the thread is spawned, so that concurrent or repeated calls cannot create a
    // second one.
    started_ = true;
  }
  if (timing_.interval != kDefaultInterval) {
    util::log::warn(kTarget, fmt::runtime(kOverrideLine), timing_.interval.count());
  }
  auto thread = util::spawn_named(std::string(kThreadName), [this] { run(); });
  if (!thread) {
    util::log::warn(kTarget, fmt::runtime(kSpawnFailed), thread.error().message);
    return true;
  }
  thread_ = std::move(*thread);
  return true;
}

void Sampler::run() {
  (void)platform::posix::lower_calling_thread_priority();
  period_start_ = clock_.monotonic();
  std::unique_lock lock(stop_mu_);
  while (!stopping_) {
    // The pass runs without stop_mu_, so the destructor can set the flag meanwhile. wait_for tests
    // the predicate before sleeping, so a stop requested during a pass ends the loop without a
    // further wait.
    lock.unlock();
    const auto wait = pass();
    lock.lock();
    stop_cv_.wait_for(lock, wait, [this] { return stopping_; });
  }
}

// Runs on the sampler thread and on the thread of take_memory. The lock is held only to copy the
// sidecar id, not during the process reads, and an id of 0 means there is no sidecar.
Sample Sampler::read_now() {
  Sample s;
  s.taken_at = clock_.monotonic();
  if (auto app = reader_.footprint(hooks_.self)) {
    s.app_ok = true;
    s.app_mb = to_mb(*app);
  }
  pid_t sidecar = 0;
  {
    std::lock_guard lock(mu_);
    sidecar = sidecar_pid_;
  }
  if (sidecar > 0) {
    if (auto side = reader_.footprint(sidecar)) {
      s.sidecar_ok = true;
      s.sidecar_mb = to_mb(*side);
    }
  }
  return s;
}

std::chrono::milliseconds Sampler::pass() {
  const bool enabled = hooks_.enabled && hooks_.enabled();
  {
    std::lock_guard lock(mu_);
    passed_ = true;
  }
  // The state is cleared once, on the change from on to off, so figures from before a pause never
  // mix with later ones. While off, the longer idle_poll applies, so with the default timing
  // switching on can go unnoticed for up to a minute.
  if (!enabled) {
    if (was_enabled_) {
      std::lock_guard lock(mu_);
      history_.clear();
      sidecar_pid_ = 0;
      app_peak_.reset();
      sidecar_peak_.reset();
    }
    was_enabled_ = false;
    return timing_.idle_poll;
  }
  // The summary period starts anew when sampling resumes; otherwise the time spent off would count
  // and the first pass could write a row at once.
  if (!was_enabled_) period_start_ = clock_.monotonic();
  was_enabled_ = true;
  const auto pid = hooks_.sidecar_pid ? hooks_.sidecar_pid() : std::nullopt;
  {
    std::lock_guard lock(mu_);
    sidecar_pid_ = pid.value_or(0);
  }
  const Sample now = read_now();
  {
    std::lock_guard lock(mu_);
    // Drops the oldest reading at the limit; at one reading per second 1800 cover about half an
    // hour.
    if (history_.size() >= kHistoryLimit) history_.pop_front();
    history_.push_back(now);
  }
  if (now.app_ok) app_peak_ = max_of(app_peak_, now.app_mb);
  if (now.sidecar_ok) sidecar_peak_ = max_of(sidecar_peak_, now.sidecar_mb);
  // The peaks already include this reading. They restart after each row, so a row's peak describes
  // its own period only.
  if (now.taken_at - period_start_ >= timing_.summary) {
    log_row(now);
    period_start_ = now.taken_at;
    app_peak_.reset();
    sidecar_peak_.reset();
  }
  return timing_.interval;
}

void Sampler::log_row(const Sample& now) {
  // Without a hook the key reads "none"; a key that bounded_model_key rejects becomes the unknown
  // word instead.
  const std::string key = hooks_.model_key ? bounded_model_key(hooks_.model_key()) : std::string(kNone);
  util::log::info(kTarget, fmt::runtime(kRowLine), mb_text(now.app_ok ? std::optional(now.app_mb) : std::nullopt),
                  mb_text(now.sidecar_ok ? std::optional(now.sidecar_mb) : std::nullopt), mb_text(app_peak_),
                  mb_text(sidecar_peak_), key);
  if (!hooks_.sink) return;
  hooks_.sink(MemoryRow{.app_footprint_mb = now.app_ok ? std::optional(now.app_mb) : std::nullopt,
                        .sidecar_footprint_mb = now.sidecar_ok ? std::optional(now.sidecar_mb) : std::nullopt,
                        .app_footprint_peak_mb = app_peak_,
                        .sidecar_footprint_peak_mb = sidecar_peak_,
                        .model_key = key});
}

std::optional<MemoryFigures> Sampler::take_memory(MemoryWindow window) {
  if (!hooks_.enabled || !hooks_.enabled()) return std::nullopt;
  {
    std::lock_guard lock(mu_);
    // Before the first pass the sidecar id has not been looked up, so no figures are given.
    if (!passed_) return std::nullopt;
  }
  // The fresh reading guarantees a current one even for a window shorter than the interval. It is
  // not stored, which leaves the loop as the only writer of the history.
  const Sample fresh = read_now();
  Side app;
  Side sidecar;
  uint64_t readings = 0;
  auto add = [&](const Sample& s) {
    if (s.app_ok) app.add(s.app_mb);
    if (s.sidecar_ok) sidecar.add(s.sidecar_mb);
    // Counts moments, not processes: a sample with both figures adds one, and one with neither
    // adds nothing.
    if (s.app_ok || s.sidecar_ok) ++readings;
  };
  {
    std::lock_guard lock(mu_);
    const auto since = fresh.taken_at.time_since_epoch();
    // The longest span whose milliseconds still fit a signed 64-bit count of nanoseconds; without
    // this cap a huge window would overflow in the conversion.
    constexpr auto kLongestMs = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 1'000'000);
    const auto span = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(static_cast<int64_t>(std::min<uint64_t>(window.count(), kLongestMs))));
    const bool everything = span >= since;  // before the clock's epoch: not representable
    for (const auto& s : history_) {
      // The edge is inclusive: with a fresh reading at 100 s and a window of 3000 ms, readings
      // from 97 s on count.
      if (everything || s.taken_at >= fresh.taken_at - span) add(s);
    }
  }
  add(fresh);
  return MemoryFigures{.app_peak_mb = app.peak_mb(),
                       .app_mean_mb = app.mean_mb(),
                       .sidecar_peak_mb = sidecar.peak_mb(),
                       .sidecar_mean_mb = sidecar.mean_mb(),
                       .readings = readings};
}

size_t Sampler::history_size() const {
  std::lock_guard lock(mu_);
  return history_.size();
}

}  // namespace brindor::telemetry::memory_sampler
