#pragma once
// The phantom-press diagnostics ("the shadow"): beside the real hotkey path
// it collects what each tap press and each take looked like, so that presses
// nobody meant can be recognised in a user's log. It never changes what the
// hotkey does. Lines are written in developer builds only; other builds
// collect and write nothing.
//
// Threads: producers (the tap's ledger, the take lifecycle, the level
// forwarder, the trace) never block; the thread "hotkey-shadow" owns the
// histogram and answers flushes. The ledger's channel holds 256 entries and
// counts the ones that do not fit; the control messages (press records, takes,
// flushes) have their own channel, which a full ledger never blocks.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "hotkey/tap_guard.h"
#include "util/channel.h"
#include "util/thread.h"
#include "util/time.h"

namespace brindor::hotkey::shadow {

inline constexpr std::string_view kThreadName = "hotkey-shadow";
inline constexpr std::string_view kKnownBadVariable = "MERLOW_PHANTOM_KNOWN_BAD";
inline constexpr size_t kLedgerCapacity = 256;
inline constexpr size_t kTakesKept = 4;
inline constexpr std::chrono::seconds kHistogramWindow{3600};

bool is_terminal_bundle(std::string_view bundle_id);

// The modifier state machine's verdict on one press.
enum class StepKind : uint8_t { Fired = 0, FirstOfDouble = 1, InvalidatedKeydown = 2, InvalidatedModifier = 3, HeldLong = 4 };

struct LedgerEntry {
  uint64_t seq = 0;
  util::Instant key_down;
  std::optional<util::Instant> release;  // absent for the key-down entry
  StepKind kind = StepKind::Fired;
};

// Press lengths in 10 ms buckets (0 to 990 ms, then 1000 ms and more), per
// counted kind and secure-input state.
class Histogram {
 public:
  static constexpr size_t kBuckets = 101;
  void count(StepKind kind, bool secure, std::chrono::nanoseconds held);
  bool empty() const;
  // "hotkey: shadow hist window_s=.. ledger_drops=.. fired_off=0:2,350:1 ...".
  std::string line(uint64_t window_s, uint64_t ledger_drops) const;
  void clear() { counts_ = {}; }

 private:
  std::array<std::array<std::array<uint32_t, kBuckets>, 2>, 3> counts_{};
};

enum class Role : uint8_t { Start, Stop, Ignored };
enum class Side : uint8_t { Left, Right, Fn };

struct TapLine {
  uint64_t seq = 0;
  std::optional<std::string> session;
  Role role = Role::Ignored;
  bool secure = false;
  uint64_t secure_read_ms = 0;
  std::optional<bool> front_terminal;
  Side side = Side::Left;
  std::optional<uint64_t> hold_ms;
  std::optional<uint64_t> gap_prev_up_ms;
  std::optional<uint64_t> since_other_mod_ms;
};
std::string tap_line(const TapLine& line);

// What the emit worker read for one press, and where it found the press.
struct WorkerReads {
  bool secure = false;
  util::Instant at;
  uint64_t counter = 0;
  std::optional<uint64_t> counter_at_key_down;  // absent: the press had left the ring of 8
};

// The emit worker's account of one press, for its verdict.
struct PressRecord {
  uint64_t seq = 0;
  Role role = Role::Ignored;
  bool secure = false;
  std::optional<bool> counter_moved;  // between the key-down and the worker's read
};

// The phantom guard's reading of a verdict: "would_counter=.. would_ceiling_150=.. ...".
std::string would_fields(const std::optional<bool>& counter_at_worker, bool secure, std::optional<Role> role,
                         uint64_t hold_ms);

struct TakeRecord {
  std::string session;
  std::optional<uint64_t> start_seq;
  std::optional<uint64_t> stop_seq;
  std::optional<uint8_t> ended_by;
  util::Instant started;
  std::optional<util::Instant> ended;
  std::optional<util::Instant> voiced;
  uint32_t typing = 0;  // key-downs the typing watch saw while the take ran
};

// Seconds since the system's last key-down; none, negative or not finite when unknown.
using KeyClock = std::function<std::optional<double>()>;

// What a verdict knows of the key-downs around one press, as signed
// milliseconds from the press's key-down.
struct KeyDownsNear {
  std::optional<int64_t> since_keyclock_ms;  // the press minus the clock's last key-down, read at the verdict
  std::optional<int64_t> nearest_before_ms;  // <= 0
  std::optional<bool> inside;                // a key-down fell inside the hold
  std::optional<int64_t> first_after_ms;     // > 0
  uint64_t hold_ms = 0;
};
// " w300=.. w500=.." for the margins: true when a key-down fell inside the
// hold, the nearest one before lies within the margin, or the first one after
// the release lies within the after margin. Unknown unless the worker found
// the press and the hold is known.
std::string window_fields(const KeyDownsNear& near, bool began_read, uint64_t before_margin_a,
                          uint64_t before_margin_b, uint64_t after_margin);

class Shadow {
 public:
  explicit Shadow(const util::Clock& clock = util::system_clock()) : clock_(clock) {}
  ~Shadow();  // closes the channel and joins the thread
  Shadow(const Shadow&) = delete;
  Shadow& operator=(const Shadow&) = delete;

  // Once (later calls do nothing): lines only for a bundle ending ".dev",
  // the pinned mode only there and only for MERLOW_PHANTOM_KNOWN_BAD=1.
  void install(std::string_view bundle_id, const tap_guard::EnvLookup& env, std::function<bool()> secure_input,
               std::function<uint64_t()> key_down_counter = {}, KeyClock key_clock = {});
  bool lines_on() const { return lines_on_.load(); }
  bool known_bad() const { return known_bad_.load(); }

  // Never blocks: an entry that does not fit is counted as dropped.
  void offer_ledger(const LedgerEntry& entry);
  uint64_t ledger_drops() const { return drops_.load(); }

  void take_started(const std::string& session, std::optional<uint64_t> press);
  void take_voiced(const std::string& session);
  void take_ended(const std::string& session, uint8_t ended_by, std::optional<uint64_t> press);
  // The outcome line of a take, which is then forgotten.
  void write_outcome_line(const std::string& session, std::string_view outcome, size_t chars, bool pasted);
  void write_tap_line(const TapLine& line) const;
  std::optional<TakeRecord> take(const std::string& session) const;

  // The emit worker's reads for a press, and its account once handled.
  WorkerReads worker_reads(uint64_t seq);
  void submit_press(const PressRecord& record);

  // The histogram line now; false when the thread did not answer within `wait`.
  bool flush(std::chrono::milliseconds wait);

 private:
  struct Flush {};
  struct TakeBegan {
    uint32_t generation = 0;
  };
  struct TakeOver {};
  // The control channel's messages; the ledger has a channel of its own, so
  // that a flood of entries never crowds them out.
  using Message = std::variant<PressRecord, Flush, TakeBegan, TakeOver>;
  struct Down {  // a press not yet released
    uint64_t seq = 0;
    uint64_t counter = 0;
    std::optional<util::Instant> kd_before;
    std::optional<util::Instant> kd_after;
  };
  struct Pending {  // a fired press waiting for its verdict
    uint64_t seq = 0;
    util::Instant key_down;
    util::Instant release;
    uint64_t counter_at_down = 0;
    uint64_t counter_at_release = 0;
    std::optional<util::Instant> kd_before;
    std::optional<util::Instant> kd_after;  // the first key-down seen after the press's
    bool clock_read = false;                // the clock answered at the release
  };
  struct Inbox {
    util::Receiver<LedgerEntry> ledger;
    util::Receiver<Message> control;
    util::Receiver<char> bell;  // rung after every send on either channel
  };
  void run(Inbox inbox);
  bool send_control(Message message);
  void handle(const Message& message, util::Instant& window_start);
  void write_histogram(util::Instant now, util::Instant window_start);
  void on_ledger(const LedgerEntry& entry);
  void write_due_verdicts(util::Instant now);
  void write_verdict(const Pending& p, bool at_deadline);
  void watch_typing();
  uint64_t counter() const;
  // The instant of the system's last key-down, when the clock answers.
  std::optional<util::Instant> key_clock_read() const;

  const util::Clock& clock_;
  std::atomic<bool> lines_on_{false};
  std::atomic<bool> known_bad_{false};
  std::atomic<bool> installed_{false};
  std::atomic<uint64_t> drops_{0};
  std::atomic<uint32_t> generation_{0};
  std::function<bool()> secure_input_;
  util::Sender<LedgerEntry> ledger_tx_;
  util::Sender<Message> tx_;
  util::Sender<char> bell_tx_;
  util::Sender<bool> ack_tx_;
  util::Receiver<bool> ack_rx_;
  mutable std::mutex takes_mu_;
  std::deque<TakeRecord> takes_;
  std::function<uint64_t()> key_down_counter_;
  KeyClock key_clock_;
  // The typing watch's count, with the generation of its take in the high half.
  std::atomic<uint64_t> typing_{0};
  std::mutex began_mu_;
  std::array<std::optional<std::pair<uint64_t, uint64_t>>, 8> began_{};  // (seq, counter at its key-down)
  std::atomic<size_t> began_next_{0};
  // The thread's own:
  std::deque<Down> downs_;
  std::optional<uint32_t> watching_;          // the take the typing watch counts for
  std::optional<util::Instant> typed_last_;   // the watch's last key-down
  uint32_t typed_ = 0;
  std::deque<Pending> pending_;
  std::deque<PressRecord> records_;  // at most 32
  Histogram histogram_;
  uint64_t drops_reported_ = 0;  // the thread's
  util::JoinHandle thread_;
};

}  // namespace brindor::hotkey::shadow
