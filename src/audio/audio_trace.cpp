/*
 * Times microphone opens and writes the result as log lines through the sink. open_begun() numbers
 * an open, lists it in pending_ and returns a handle; destroying that handle calls returned(),
 * which takes the entry out and logs the duration. Meanwhile the watchdog thread runs sweep() over
 * pending_ to report opens that are still inside, and the stream callback reports the first
 * buffers through a Record it shares with the handle. The pending mutex and a record's mutex are
 * taken one after the other, not nested, and lines are gathered under a lock but written after it
 * is released.
 */
#include "audio/audio_trace.h"

#include <algorithm>

#include <fmt/format.h>

namespace brindor::audio::audio_trace {

namespace {

// Added to the wait so that the watchdog wakes just after a threshold rather than a hair before
// it, which would cost another sweep and a tiny second wait.
constexpr auto kWatchdogSlack = std::chrono::milliseconds(5);

const char* yes_no(bool v) { return v ? "yes" : "no"; }

uint64_t whole_ms(std::chrono::nanoseconds d) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Any sample off its format's silence (0, or the midpoint of unsigned formats).
bool is_audible(const platform::InputBlock& block) {
  using platform::SampleFormat;
  switch (block.format) {
    // A float -0.0 compares equal to 0.0, so it counts as silence here.
    case SampleFormat::F32: return std::ranges::any_of(block.as<float>(), [](float s) { return s != 0.0f; });
    case SampleFormat::F64: return std::ranges::any_of(block.as<double>(), [](double s) { return s != 0.0; });
    case SampleFormat::U8: return std::ranges::any_of(block.as<uint8_t>(), [](uint8_t s) { return s != 0x80; });
    case SampleFormat::U16: return std::ranges::any_of(block.as<uint16_t>(), [](uint16_t s) { return s != 0x8000; });
    default: break;
  }
  // The remaining formats are checked as raw bytes: silence there means that all bytes are zero,
  // whatever the sample width.
  const auto* bytes = static_cast<const uint8_t*>(block.data);
  const size_t size = block.samples * platform::sample_format_bytes(block.format);
  return std::any_of(bytes, bytes + size, [](uint8_t b) { return b != 0; });
}

}  // namespace

std::string_view kind_word(Kind kind) {
  switch (kind) {
    case Kind::Dictation: return "dictation";
    case Kind::MeetingsMic: return "meetings-mic";
    case Kind::MeetingsTap: return "meetings-tap";
  }
  return "dictation";
}

std::string_view transport_word(audio::mic_rule::Transport transport) { return audio::mic_rule::log_word(transport); }

// An unset optional prints nothing, while a known false prints "no": is_default = false gives "
// default=no", an empty is_default leaves the word out.
std::string Device::describe() const {
  std::string out = fmt::format("{:?} {}", name, transport);
  if (id) out += fmt::format(" dev {}", *id);
  if (sample_rate) out += fmt::format(" rate {}", *sample_rate);
  if (channels) out += fmt::format(" ch {}", *channels);
  if (is_default) out += fmt::format(" default={}", yes_no(*is_default));
  if (alive) out += fmt::format(" alive={}", yes_no(*alive));
  if (in_use_elsewhere) out += fmt::format(" in_use_elsewhere={}", yes_no(*in_use_elsewhere));
  return out;
}

std::string thread_word() {
  auto name = util::current_thread_name();
  return name.empty() ? "unnamed" : name;
}

// ---- one open ----

OpenOp::OpenOp(Tracer& tracer, uint64_t number, Kind kind, util::Instant began)
    : tracer_(tracer), number_(number), kind_(kind), record_(std::make_shared<Record>()) {
  record_->began = began;
}

// The handle reports through its tracer reference here, so the Tracer has to outlive every OpenOp.
OpenOp::~OpenOp() { tracer_.returned(*this); }

void OpenOp::set_outcome(std::string outcome) { outcome_ = std::move(outcome); }

std::function<void(const platform::InputBlock&)> OpenOp::block_watch() const {
  // Decided once, when the stream asks for the watch: switching developer mode on later does not
  // add it to a stream already running. Switching it off later still silences the lines, since
  // dev_line() checks again.
  if (!tracer_.developer()) return {};
  // The record is captured as a shared_ptr and the number and kind by value, because blocks may
  // still arrive after the handle is gone.
  return [&tracer = tracer_, record = record_, number = number_, kind = kind_](const platform::InputBlock& block) {
    tracer.watch_block(*record, number, kind, block);
  };
}

void Tracer::watch_block(OpenOp::Record& record, uint64_t number, Kind kind, const platform::InputBlock& block) {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(record.mu);
    // Once both lines are out, a block costs just this lock and two flag tests; the samples are no
    // longer scanned.
    if (record.first_seen && record.audible_seen) return;
    const bool audible = !record.audible_seen && is_audible(block);
    const bool first_due = !record.first_seen;
    // A silent block after the first one ends here. A first block that already has sound passes
    // with both flags due and yields two lines with the same timing.
    if (!first_due && !audible) return;
    const auto now = options_.clock->monotonic();
    const std::string timing =
        record.returned ? fmt::format("{} ms after the open returned", whole_ms(now - *record.returned))
                        : fmt::format("{} ms after the open began, before it returned", whole_ms(now - record.began));
    if (first_due) {
      record.first_seen = true;
      lines.push_back(fmt::format("first buffer #{} {} {}, {} frames", number, kind_word(kind), timing, block.samples));
    }
    if (audible) {
      record.audible_seen = true;
      lines.push_back(
          fmt::format("first audible buffer #{} {} {}, {} frames", number, kind_word(kind), timing, block.samples));
    }
  }
  for (const auto& line : lines) dev_line(line);
}

// ---- the tracer ----

Tracer::Tracer(Options options) : options_(std::move(options)) {}

Tracer::~Tracer() {
  {
    // Set under the mutex the watchdog holds between its check of stopping_ and its wait;
    // otherwise the notify could fall between the two and the join would hang.
    std::lock_guard lock(pending_mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
}

void Tracer::write(std::string_view line) {
  if (options_.sink) options_.sink(fmt::format("audio_trace: {}", line));
}

void Tracer::dev_line(std::string_view line) {
  if (!developer()) return;
  write(fmt::format("{} thread={}", line, thread_word()));
}

std::unique_ptr<OpenOp> Tracer::open_begun(Kind kind, const OpenFacts& facts) {
  const uint64_t number = next_open_.fetch_add(1);
  // Taken before the description is built and the line is written, so that work counts towards the
  // open's duration.
  const auto began = options_.clock->monotonic();
  std::optional<std::string> description;
  if (!facts.device.empty()) {
    Device device{.name = facts.device, .transport = std::string(transport_word(facts.transport))};
    if (facts.sample_rate) device.sample_rate = facts.sample_rate;
    if (facts.channels) device.channels = facts.channels;
    device.is_default = facts.is_default;
    description = device.describe();
  }
  const std::string thread = thread_word();
  if (developer()) {
    write(fmt::format("open begun #{} {} {} thread={}", number, kind_word(kind), description.value_or("device unknown"),
                      thread));
  } else {
    write(fmt::format("open begun #{} {}", number, kind_word(kind)));
  }
  {
    std::lock_guard lock(pending_mu_);
    pending_.push_back(Pending{thread, description, began, number, 0, kind});
    // Counted while pending_mu_ is held, together with the new entry, so the watchdog's comparison
    // under the same lock cannot see one without the other.
    opens_started_.fetch_add(1);
  }
  // The thread starts with the first open, not with the tracer; call_once keeps openers on
  // different threads from starting two.
  if (options_.watchdog) std::call_once(watchdog_once_, [this] { start_watchdog(); });
  wake_.notify_all();
  return std::unique_ptr<OpenOp>(new OpenOp(*this, number, kind, began));
}

void Tracer::returned(const OpenOp& op) {
  // Three cases: an empty text is success, a non-empty text is a failure with its reason, and an
  // unset outcome is a failure logged as "returned early". The reason appears in developer lines
  // only.
  const bool ok = op.outcome_ && op.outcome_->empty();
  const std::string failure = !op.outcome_ ? "returned early" : *op.outcome_;
  {
    std::lock_guard lock(pending_mu_);
    // Removed before the line is written, so a sweep that takes the lock from here on no longer
    // reports this open as stuck.
    std::erase_if(pending_, [&](const Pending& p) { return p.number == op.number_; });
  }
  const auto now = options_.clock->monotonic();
  uint64_t ms = 0;
  {
    // The stream callback may be reading the record at this moment; from here on its timings count
    // from the return instead of from the beginning.
    std::lock_guard lock(op.record_->mu);
    ms = whole_ms(now - op.record_->began);
    op.record_->returned = now;
  }
  if (developer()) {
    write(fmt::format("open returned #{} {} after {} ms {}{} thread={}", op.number_, kind_word(op.kind_), ms,
                      ok ? "ok" : "failed", ok ? "" : fmt::format(" ({})", failure), thread_word()));
  } else {
    write(fmt::format("open returned #{} {} after {} ms {}", op.number_, kind_word(op.kind_), ms, ok ? "ok" : "failed"));
  }
}

void Tracer::pick(const std::string& name) {
  if (!developer()) return;
  write(fmt::format("pick received: {}", name.empty() ? std::string("system default") : fmt::format("{:?}", name)));
}

void Tracer::notice_drained(uint32_t bits, const DefaultInput& default_input) {
  if (!developer()) return;
  const uint64_t number = next_notice_.fetch_add(1);
  static constexpr std::pair<uint32_t, std::string_view> kBits[] = {
      {1, "device list"}, {2, "default input"}, {4, "service restart"}, {8, "other"}};
  std::string listed;
  for (const auto& [bit, word] : kBits) {
    // Several bits share one line: 3 gives "device list, default input". Bits outside the table
    // add no word, so 16 alone reads "nothing recorded".
    if (!(bits & bit)) continue;
    if (!listed.empty()) listed += ", ";
    listed += word;
  }
  if (listed.empty()) listed = "nothing recorded";
  auto current = default_input ? default_input() : std::nullopt;
  write(fmt::format("notice #{}: {}; default input now {}", number, listed, current.value_or("none")));
}

// Here lines is both the number of stuck lines written for an open and the index of its next
// threshold; at 3 the open has none left and no longer affects the wait.
std::optional<std::chrono::nanoseconds> Tracer::sweep() {
  std::vector<std::string> lines;
  std::optional<std::chrono::nanoseconds> next;
  {
    std::lock_guard lock(pending_mu_);
    const auto now = options_.clock->monotonic();
    const bool dev = developer();
    for (auto& p : pending_) {
      const auto elapsed = now - p.began;
      // A loop, so a late sweep catches up: with the default thresholds, an open first swept after
      // 6 s gets its 2 s and 5 s lines at once, and 24 s remain until the last.
      while (p.lines < 3 && elapsed >= options_.thresholds[static_cast<size_t>(p.lines)]) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(options_.thresholds[static_cast<size_t>(p.lines)]).count();
        if (dev) {
          lines.push_back(fmt::format("still inside open #{} {} after {} s (opened on thread={}, {})", p.number,
                                      kind_word(p.kind), seconds, p.thread, p.device.value_or("device unknown")));
        } else {
          lines.push_back(fmt::format("deadline hit #{} {} after {} s", p.number, kind_word(p.kind), seconds));
        }
        ++p.lines;
      }
      if (p.lines < 3) {
        const auto left = options_.thresholds[static_cast<size_t>(p.lines)] - elapsed;
        // The smallest remainder over the open entries decides when the next sweep is due.
        if (!next || left < *next) next = left;
      }
    }
  }
  for (const auto& line : lines) write(line);
  return next;
}

void Tracer::start_watchdog() {
  // Without the thread the opens are still traced; only the stuck lines go.
  if (auto thread = util::spawn_named("audio-trace-watchdog", [this] { run_watchdog(); })) {
    watchdog_ = std::move(*thread);
  }
}

void Tracer::run_watchdog() {
  for (;;) {
    // Read before the sweep, so that an open added during or after it shows up as a changed count
    // below. Its notify may come while nobody is waiting, and without the comparison the untimed
    // wait could sleep through that open's thresholds.
    const uint64_t seen = opens_started_.load();
    const auto next = sweep();
    // Held from here until the wait releases it, which leaves no gap for a new open or a stop
    // between the checks and the wait.
    std::unique_lock lock(pending_mu_);
    if (stopping_) return;
    if (opens_started_.load() != seen) continue;
    if (next) {
      // Waking early, by a new open or spuriously, is harmless: the loop sweeps again and works
      // out a new wait.
      wake_.wait_for(lock, *next + kWatchdogSlack);
    } else {
      wake_.wait(lock);
    }
    if (stopping_) return;
  }
}

}  // namespace brindor::audio::audio_trace
