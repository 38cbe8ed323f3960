#pragma once
// A timeline of every microphone open in the log: when it began and on which
// thread, when it returned and how, how long it has been stuck (lines at 2,
// 5 and 30 s from the watchdog "audio-trace-watchdog"), the first buffers,
// the drained device notices and the picks. Every build writes the short
// lines; developer builds add device descriptions, thread names and the
// developer lines.
//
// One Tracer per process, built by the wiring. Openers, stream callbacks,
// the device listener and the watchdog call in from different threads: the
// pending list has one mutex, each open's record another, and no line goes
// to the sink while the pending mutex is held.
//
// The Tracer of microphone opens is built with the audio controller at start-up (AppContext::audio_trace) and
// gets its developer lines at launch.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/capture_hooks.h"
#include "util/thread.h"
#include "util/time.h"

namespace brindor::audio::audio_trace {

enum class Kind { Dictation, MeetingsMic, MeetingsTap };
std::string_view kind_word(Kind kind);  // "dictation", "meetings-mic", "meetings-tap"

// Facts for a device description.
struct Device {
  std::string name;
  std::string transport;  // "built-in", "bluetooth", "usb", ...
  std::optional<uint32_t> id;
  std::optional<uint32_t> sample_rate;
  std::optional<uint16_t> channels;
  std::optional<bool> is_default, alive, in_use_elsewhere;

  // "\"Desk Mic\" usb dev 3 rate 48000 ch 1 default=yes", known parts only.
  std::string describe() const;
};

std::string_view transport_word(audio::mic_rule::Transport transport);
// The calling thread's name, or "unnamed".
std::string thread_word();

// Where finished lines go; each arrives as "audio_trace: <line>".
using Sink = std::function<void(std::string_view line)>;
// The default input's description for a notice line, or nothing.
using DefaultInput = std::function<std::optional<std::string>()>;

class Tracer;

// One open in progress; its line is written when it is destroyed.
class OpenOp final : public OpenTrace {
 public:
  ~OpenOp() override;
  // "" for success, the error text for a failure; unset: it returned early.
  void set_outcome(std::string outcome) override;
  // In developer builds, what the stream's data callback calls with each
  // block, before and after the open returned: it writes the first-buffer and
  // first-audible-buffer lines. It may outlive this handle, not the tracer.
  // Other builds: empty, so the callback runs unwrapped.
  std::function<void(const platform::InputBlock&)> block_watch() const override;

 private:
  friend class Tracer;
  struct Record {
    std::mutex mu;
    util::Instant began;
    std::optional<util::Instant> returned;
    bool first_seen = false;
    bool audible_seen = false;
  };
  OpenOp(Tracer& tracer, uint64_t number, Kind kind, util::Instant began);

  Tracer& tracer_;
  uint64_t number_;
  Kind kind_;
  std::shared_ptr<Record> record_;
  std::optional<std::string> outcome_;
};

class Tracer {
 public:
  struct Options {
    const util::Clock* clock = &util::system_clock();
    Sink sink;
    std::array<std::chrono::milliseconds, 3> thresholds{std::chrono::seconds(2), std::chrono::seconds(5),
                                                        std::chrono::seconds(30)};
    // Off: no thread; a test runs sweep() itself.
    bool watchdog = true;
  };

  explicit Tracer(Options options);
  ~Tracer();  // ends the watchdog
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;

  void set_developer(bool on) { developer_.store(on); }
  bool developer() const { return developer_.load(); }

  std::unique_ptr<OpenOp> open_begun(Kind kind, const OpenFacts& facts);
  // A name handed to the controller as its preferred device.
  void pick(const std::string& name);
  // The device listener's drained notice bits (1 list, 2 default, 4 restart, 8 other).
  void notice_drained(uint32_t bits, const DefaultInput& default_input);
  // "<line> thread=<name>", developer builds only.
  void dev_line(std::string_view line);

  // One watchdog pass: writes the stuck lines that are due and answers the
  // time until the next one, nothing when no open has one left.
  std::optional<std::chrono::nanoseconds> sweep();

 private:
  friend class OpenOp;
  struct Pending {
    std::string thread;
    std::optional<std::string> device;
    util::Instant began;
    uint64_t number = 0;
    int lines = 0;
    Kind kind = Kind::Dictation;
  };

  void write(std::string_view line);
  void watch_block(OpenOp::Record& record, uint64_t number, Kind kind, const platform::InputBlock& block);
  void returned(const OpenOp& op);
  void start_watchdog();
  void run_watchdog();

  Options options_;
  std::atomic<bool> developer_{false};
  std::atomic<uint64_t> next_open_{1};
  std::atomic<uint64_t> next_notice_{1};
  std::atomic<uint64_t> opens_started_{0};
  std::mutex pending_mu_;
  std::condition_variable wake_;
  std::vector<Pending> pending_;
  bool stopping_ = false;
  std::once_flag watchdog_once_;
  util::JoinHandle watchdog_;
};

}  // namespace brindor::audio::audio_trace
