/*
 * Measures hotkey presses against a key-down counter and a key clock passed in by the caller, and
 * logs what other ways of judging a press would have decided, without acting on them. Other
 * threads queue ledger entries, press records and take events, then ring a one-slot bell; one
 * thread wakes, pairs key-downs with releases by seq and writes a verdict once enough time has
 * passed. Take records live apart under their own mutex and leave with the outcome line. Before
 * install, ledger entries only count as drops and control messages are refused.
 */
#include "hotkey/shadow.h"

#include <cmath>
#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "util/log.h"

namespace brindor::hotkey::shadow {

namespace {

constexpr std::string_view kTarget = "brindor::hotkey::shadow";
constexpr std::string_view kDevSuffix = ".dev";
constexpr std::string_view kLaunch = "hotkey: shadow launch";
constexpr std::string_view kKnownBadLine = "hotkey: shadow known_bad=true counter and clock reads pinned, margins 0";
constexpr std::string_view kNoThread = "hotkey: shadow thread did not start ({}); no shadow log this launch";
constexpr std::string_view kEnded = "hotkey: shadow thread ended; no shadow log for the rest of this launch";
constexpr std::string_view kNone = "none";
// Cap on downs_, pending_ and records_ alike; the oldest goes first, so presses whose other half
// never arrives cannot pile up.
constexpr size_t kPressRecordsKept = 32;
constexpr auto kVerdictAfter = std::chrono::seconds(2);
constexpr auto kLongestWait = std::chrono::seconds(1);
// Two key clock readings this close name the same key-down.
constexpr auto kSameKeyDown = std::chrono::milliseconds(2);
// A key typed after the press: its verdict need not wait for the deadline once the release is this old.
constexpr auto kEarlyVerdictAfterRelease = std::chrono::milliseconds(800);
// The key clock is read this often while a take runs or a verdict waits.
constexpr auto kClockPoll = std::chrono::milliseconds(50);
// 1e9 seconds is 1e18 nanoseconds, which still fits a signed 64-bit count; a much larger reading
// would overflow the conversion.
constexpr double kClockCapSeconds = 1e9;
// Milliseconds between a press and a neighbouring key-down: the narrow margin applies before the
// press only, the wide one on both sides.
constexpr uint64_t kMarginBefore = 300;
constexpr uint64_t kMarginAfter = 500;

constexpr std::array<std::string_view, 8> kTerminals{
    "com.apple.Terminal", "com.googlecode.iterm2", "io.alacritty",        "org.alacritty",
    "co.zeit.hyper",      "org.tabby",             "net.kovidgoyal.kitty", "com.mitchellh.ghostty"};
constexpr std::array<std::string_view, 2> kMoreTerminals{"com.raphaelamorim.rio", "com.github.wez.wezterm"};
constexpr std::string_view kWarpPrefix = "dev.warp.";

// In the order of counted_index, whose result picks both the name here and the row in counts_.
constexpr std::array<std::string_view, 3> kCountedKinds{"fired", "invalidated_keydown", "invalidated_modifier"};
constexpr std::array<std::string_view, 9> kEndedBy{"hotkey",    "pill_x", "esc",   "prompt", "auto_stop",
                                                   "min_duration", "pill_stop", "other", "other"};

std::optional<size_t> counted_index(StepKind kind) {
  switch (kind) {
    case StepKind::Fired: return 0;
    case StepKind::InvalidatedKeydown: return 1;
    case StepKind::InvalidatedModifier: return 2;
    default: return std::nullopt;
  }
}

std::string or_none(const std::optional<uint64_t>& v) { return v ? fmt::format("{}", *v) : std::string(kNone); }
std::string or_none(const std::optional<std::string>& v) { return v ? *v : std::string(kNone); }
std::string or_none(const std::optional<bool>& v) { return v ? (*v ? "true" : "false") : std::string(kNone); }

int64_t signed_ms(util::Instant from, util::Instant to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::string or_none(const std::optional<int64_t>& v) { return v ? fmt::format("{}", *v) : std::string(kNone); }

uint64_t ms_between(util::Instant from, util::Instant to) {
  if (to <= from) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

std::string_view chars_bucket(size_t chars) {
  if (chars == 0) return "0";
  return chars <= 20 ? "1-20" : "21+";
}

std::string_view role_word(Role r) {
  switch (r) {
    case Role::Start: return "start";
    case Role::Stop: return "stop";
    default: return "ignored";
  }
}

std::string_view side_word(Side s) {
  switch (s) {
    case Side::Left: return "left";
    case Side::Right: return "right";
    default: return "fn";
  }
}

}  // namespace

bool is_terminal_bundle(std::string_view id) {
  if (id.starts_with(kWarpPrefix)) return true;
  return std::find(kTerminals.begin(), kTerminals.end(), id) != kTerminals.end() ||
         std::find(kMoreTerminals.begin(), kMoreTerminals.end(), id) != kMoreTerminals.end();
}

// Step kinds without an index are ignored. Holds fall into 10 ms buckets: 237 ms goes to index 23,
// printed as 230. A negative hold counts as 0, and the last bucket takes everything too long for
// the rest, so the index stays in range.
void Histogram::count(StepKind kind, bool secure, std::chrono::nanoseconds held) {
  const auto index = counted_index(kind);
  if (!index) return;
  const auto ms = std::max<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(held).count(), 0);
  const size_t bucket = std::min<size_t>(static_cast<size_t>(ms / 10), kBuckets - 1);
  ++counts_[*index][secure ? 1 : 0][bucket];
}

bool Histogram::empty() const {
  for (const auto& kind : counts_) {
    for (const auto& side : kind) {
      if (std::any_of(side.begin(), side.end(), [](uint32_t c) { return c > 0; })) return false;
    }
  }
  return true;
}

std::string Histogram::line(uint64_t window_s, uint64_t ledger_drops) const {
  std::string out = fmt::format("hotkey: shadow hist window_s={} ledger_drops={}", window_s, ledger_drops);
  for (size_t k = 0; k < kCountedKinds.size(); ++k) {
    for (size_t s = 0; s < 2; ++s) {
      std::vector<std::string> buckets;
      for (size_t b = 0; b < kBuckets; ++b) {
        if (counts_[k][s][b] > 0) buckets.push_back(fmt::format("{}:{}", b * 10, counts_[k][s][b]));
      }
      out += fmt::format(" {}_{}={}", kCountedKinds[k], s ? "on" : "off",
                         buckets.empty() ? std::string(kNone) : fmt::format("{}", fmt::join(buckets, ",")));
    }
  }
  return out;
}

// The fields stay "none" unless the press was under secure input, had a role other than ignored
// and came with the worker's counter comparison. The ceilings are strict: a hold of 200 ms gives
// "drop" for 150 but "none" for 200 and 250.
std::string would_fields(const std::optional<bool>& counter_at_worker, bool secure, std::optional<Role> role,
                         uint64_t hold_ms) {
  const bool eligible = counter_at_worker.has_value() && secure && role && *role != Role::Ignored;
  std::string out = fmt::format("would_counter={}", eligible && *counter_at_worker ? "take_back" : "none");
  for (uint64_t ceiling : {150, 200, 250}) {
    out += fmt::format(" would_ceiling_{}={}", ceiling, eligible && hold_ms > ceiling ? "drop" : "none");
  }
  return out;
}

// Tells whether a key-down fell inside the hold or close to it, once for each margin before the
// press. With a hold of 200 ms, a key-down 400 ms before the press gives w300=false and w500=true;
// one 650 ms after the press is 450 ms past the release, so an after margin of 500 makes both
// true. Without the worker's comparison or a clock reading at the release, both are "none".
std::string window_fields(const KeyDownsNear& near, bool began_read, uint64_t before_margin_a,
                          uint64_t before_margin_b, uint64_t after_margin) {
  auto field = [&](uint64_t margin) -> std::string {
    if (!began_read || !near.inside) return std::string(kNone);
    const bool before = near.nearest_before_ms && static_cast<uint64_t>(-*near.nearest_before_ms) <= margin;
    const bool after = near.first_after_ms && *near.first_after_ms > static_cast<int64_t>(near.hold_ms) &&
                       static_cast<uint64_t>(*near.first_after_ms) - near.hold_ms <= after_margin;
    return (*near.inside || before || after) ? "true" : "false";
  };
  return fmt::format("w{}={} w{}={}", before_margin_a, field(before_margin_a), before_margin_b, field(before_margin_b));
}

std::string tap_line(const TapLine& l) {
  return fmt::format(
      "hotkey: shadow tap seq={} session={} role={} secure={} secure_read_ms={} front_terminal={} side={} hold_ms={} "
      "gap_prev_up_ms={} since_other_mod_ms={}",
      l.seq, or_none(l.session), role_word(l.role), l.secure, l.secure_read_ms, or_none(l.front_terminal),
      side_word(l.side), or_none(l.hold_ms), or_none(l.gap_prev_up_ms), or_none(l.since_other_mod_ms));
}

// run leaves its loop only when the bell is closed, so the bell must go before the join, or the
// join would never return.
Shadow::~Shadow() {
  ledger_tx_.reset();
  tx_.reset();
  bell_tx_.reset();
  if (thread_.joinable()) thread_.join();
}

// Only the first call has an effect. The callbacks are stored before the thread starts because it
// reads them without a lock. The senders are set only once the thread exists, so after a failed
// start entries count as drops and control messages are refused.
void Shadow::install(std::string_view bundle_id, const tap_guard::EnvLookup& env, std::function<bool()> secure_input,
                     std::function<uint64_t()> key_down_counter, KeyClock key_clock) {
  if (installed_.exchange(true)) return;
  const bool dev = bundle_id.ends_with(kDevSuffix);
  lines_on_ = dev;
  known_bad_ = dev && env && env(kKnownBadVariable) == std::optional<std::string>("1");
  secure_input_ = std::move(secure_input);
  key_down_counter_ = std::move(key_down_counter);
  key_clock_ = std::move(key_clock);
  auto [ledger_tx, ledger_rx] = util::make_bounded<LedgerEntry>(kLedgerCapacity);
  auto [tx, rx] = util::make_unbounded<Message>();
  auto [bell_tx, bell_rx] = util::make_bounded<char>(1);
  auto [ack_tx, ack_rx] = util::make_bounded<bool>(1);
  ack_tx_ = ack_tx;
  ack_rx_ = std::move(ack_rx);
  if (lines_on_) util::log::info(kTarget, kLaunch);
  auto inbox = std::make_shared<Inbox>(Inbox{std::move(ledger_rx), std::move(rx), std::move(bell_rx)});
  auto thread = util::spawn_named(std::string(kThreadName), [this, inbox]() mutable { run(std::move(*inbox)); });
  if (!thread) {
    util::log::warn(kTarget, kNoThread, thread.error().message);
    return;
  }
  thread_ = std::move(*thread);
  bell_tx_ = bell_tx;
  tx_ = tx;
  ledger_tx_ = ledger_tx;
  if (known_bad_) util::log::info(kTarget, kKnownBadLine);
}

// An entry that finds the queue full or no thread is lost, but counted for the next histogram
// line. The entry goes in before the bell rings; the other way round, the thread could wake, find
// nothing and sleep again.
void Shadow::offer_ledger(const LedgerEntry& entry) {
  if (!ledger_tx_ || ledger_tx_.try_send(entry).has_value()) {
    drops_.fetch_add(1);
    return;
  }
  (void)bell_tx_.try_send(0);  // full: the thread is woken already
}

bool Shadow::send_control(Message message) {
  if (!tx_ || tx_.try_send(std::move(message)).has_value()) return false;
  (void)bell_tx_.try_send(0);
  return true;
}

uint64_t Shadow::counter() const {
  if (known_bad_ || !key_down_counter_) return 0;
  return key_down_counter_();
}

// The clock gives the age of the last key-down in seconds; this turns it into an instant, so an
// age of 0.25 means 250 ms before now. Age and now are read one after the other, so one key-down
// can land on slightly different instants, and telling two apart needs the kSameKeyDown tolerance.
std::optional<util::Instant> Shadow::key_clock_read() const {
  if (known_bad_ || !key_clock_) return std::nullopt;
  const auto seconds = key_clock_();
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return std::nullopt;
  const auto ago = std::chrono::round<std::chrono::nanoseconds>(
      std::chrono::duration<double>(std::min(*seconds, kClockCapSeconds)));
  return clock_.monotonic() - ago;
}

// Runs on the caller's thread, hence the lock around the ring that on_ledger fills. If the
// key-down of `seq` is not handled yet or was overwritten, counter_at_key_down stays at its
// default.
WorkerReads Shadow::worker_reads(uint64_t seq) {
  WorkerReads reads;
  reads.secure = secure_input_ && secure_input_();
  reads.at = clock_.monotonic();
  reads.counter = counter();
  std::lock_guard lock(began_mu_);
  for (const auto& entry : began_) {
    if (entry && entry->first == seq) reads.counter_at_key_down = entry->second;
  }
  return reads;
}

void Shadow::submit_press(const PressRecord& record) { (void)send_control(record); }

// An entry without a release is the key-down, one with a release the finished press. The key-down
// keeps the counter and clock readings of that moment; the release finds them by seq and takes
// them over.
void Shadow::on_ledger(const LedgerEntry& entry) {
  const auto kd = key_clock_read();
  if (!entry.release) {
    const uint64_t at_down = counter();
    {
      std::lock_guard lock(began_mu_);
      began_[began_next_.fetch_add(1) % began_.size()] = std::make_pair(entry.seq, at_down);
    }
    Down down{entry.seq, at_down, std::nullopt, std::nullopt};
    // A reading up to 2 ms after the press still counts as before it; a later one belongs to a
    // key-down that followed while this entry waited in the queue.
    if (kd && *kd <= entry.key_down + kSameKeyDown) down.kd_before = kd;
    if (kd && *kd > entry.key_down + kSameKeyDown) down.kd_after = kd;
    downs_.push_back(down);
    if (downs_.size() > kPressRecordsKept) downs_.pop_front();
    return;
  }
  // Counted before the kind is checked below: invalidated presses go into the histogram but get no
  // verdict.
  histogram_.count(entry.kind, secure_input_ && secure_input_(), *entry.release - entry.key_down);
  auto down = std::find_if(downs_.begin(), downs_.end(), [&](const Down& d) { return d.seq == entry.seq; });
  Pending p{entry.seq, entry.key_down, *entry.release, counter(), counter(), std::nullopt, std::nullopt, kd.has_value()};
  if (down != downs_.end()) {
    p.counter_at_down = down->counter;
    p.kd_before = down->kd_before;
    p.kd_after = down->kd_after;
    downs_.erase(down);
  }
  // The reading at the release fills only gaps: the one from the key-down is nearer to the press,
  // and kd_after has to stay the first one seen.
  if (kd && *kd <= entry.key_down + kSameKeyDown && !p.kd_before) p.kd_before = kd;
  if (kd && *kd > entry.key_down + kSameKeyDown && !p.kd_after) p.kd_after = kd;
  if (entry.kind != StepKind::Fired) return;
  pending_.push_back(p);
  if (pending_.size() > kPressRecordsKept) pending_.pop_front();
}

// A verdict is due 2 s after the key-down, or sooner when a later key-down is known and the
// release is 800 ms old: a press at 0, released at 300 ms, with a key typed at 900 ms gets its
// verdict from 1100 ms on.
void Shadow::write_due_verdicts(util::Instant now) {
  const auto kd = key_clock_read();
  for (auto it = pending_.begin(); it != pending_.end();) {
    // The clock shows only the latest key-down, so the first one after the press must be caught
    // while polling and then kept.
    if (kd && !it->kd_after && *kd > it->key_down + kSameKeyDown) it->kd_after = kd;
    const bool at_deadline = now >= it->key_down + kVerdictAfter;
    const bool early = it->kd_after && now >= it->release + kEarlyVerdictAfterRelease;
    if (!at_deadline && !early) {
      ++it;
      continue;
    }
    const Pending p = *it;
    it = pending_.erase(it);
    write_verdict(p, at_deadline);
  }
}

// The press record arrives through another queue and may be missing; role, secure and the would-be
// fields then read "none". It is removed even when lines are off, so it does not linger in
// records_.
void Shadow::write_verdict(const Pending& p, bool at_deadline) {
  auto rec = std::find_if(records_.begin(), records_.end(), [&](const PressRecord& r) { return r.seq == p.seq; });
  std::optional<PressRecord> record;
  if (rec != records_.end()) {
    record = *rec;
    records_.erase(rec);
  }
  if (!lines_on_) return;
  const uint64_t hold_ms = ms_between(p.key_down, p.release);
  const auto role = record ? std::optional<Role>(record->role) : std::nullopt;
  const auto at_worker = record ? record->counter_moved : std::nullopt;
  const bool secure = record && record->secure;
  KeyDownsNear near;
  near.hold_ms = hold_ms;
  // Positive when the latest key-down came before the press, negative when it came after: the
  // clock is read now, not at the press.
  if (const auto last = key_clock_read()) near.since_keyclock_ms = signed_ms(*last, p.key_down);
  if (p.kd_before) near.nearest_before_ms = signed_ms(p.key_down, *p.kd_before);
  if (p.kd_after) near.first_after_ms = signed_ms(p.key_down, *p.kd_after);
  if (p.clock_read) near.inside = p.kd_after && *p.kd_after <= p.release;
  const uint64_t before = known_bad_ ? 0 : kMarginBefore;
  const uint64_t wide = known_bad_ ? 0 : kMarginAfter;
  util::log::info(kTarget,
                  "hotkey: shadow verdict seq={} counter_in_hold={} counter_by_verdict={} since_keyclock_ms={} "
                  "kd_nearest_before_ms={} kd_inside={} kd_first_after_ms={} {} deadline={} role={} "
                  "secure={} hold_ms={} began_read={} counter_at_worker={} {}{}",
                  p.seq, p.counter_at_release != p.counter_at_down, counter() != p.counter_at_down,
                  or_none(near.since_keyclock_ms), or_none(near.nearest_before_ms), or_none(near.inside),
                  or_none(near.first_after_ms), window_fields(near, at_worker.has_value(), before, wide, wide),
                  at_deadline, role ? std::string(role_word(*role)) : std::string(kNone),
                  record ? (secure ? "true" : "false") : "none", hold_ms, at_worker.has_value(), or_none(at_worker),
                  would_fields(at_worker, secure, role, hold_ms), known_bad_ ? " known_bad=true" : "");
}

// While a take runs under secure input, each new key-down the clock shows is typing.
void Shadow::watch_typing() {
  // The clock holds only the latest key-down, so several between two polls count once.
  if (!watching_ || !(secure_input_ && secure_input_())) return;
  const auto kd = key_clock_read();
  if (!kd || (typed_last_ && *kd <= *typed_last_ + kSameKeyDown)) return;
  typed_last_ = kd;
  ++typed_;
  // Generation and count share one atomic word, so take_ended reads a matching pair: generation 3
  // with 5 key-downs is stored as 3 * 2^32 + 5.
  typing_.store((uint64_t{*watching_} << 32) | typed_);
}

// A session that starts again loses its old record, and the oldest take makes room when the list
// is full. The new generation number marks which take the typing count belongs to.
void Shadow::take_started(const std::string& session, std::optional<uint64_t> press) {
  uint32_t generation = 0;
  {
    std::lock_guard lock(takes_mu_);
    std::erase_if(takes_, [&](const TakeRecord& t) { return t.session == session; });
    if (takes_.size() == kTakesKept) takes_.pop_front();
    takes_.push_back({session, press, std::nullopt, std::nullopt, clock_.monotonic(), std::nullopt, std::nullopt, 0});
    generation = generation_.fetch_add(1) + 1;
  }
  (void)send_control(TakeBegan{generation});
}

void Shadow::take_voiced(const std::string& session) {
  std::lock_guard lock(takes_mu_);
  for (auto& t : takes_) {
    if (t.session == session && !t.voiced) t.voiced = clock_.monotonic();
  }
}

// The first end of a take wins. Typing is copied only if the thread has already begun counting for
// the newest take; otherwise the word still belongs to an earlier one and typing stays 0.
void Shadow::take_ended(const std::string& session, uint8_t ended_by, std::optional<uint64_t> press) {
  bool ended = false;
  {
    std::lock_guard lock(takes_mu_);
    const uint64_t typing = typing_.load();
    const bool current = (typing >> 32) == generation_.load();
    for (auto& t : takes_) {
      if (t.session != session || t.ended_by) continue;
      t.ended_by = ended_by;
      t.stop_seq = press;
      t.ended = clock_.monotonic();
      if (current) t.typing = static_cast<uint32_t>(typing & 0xFFFFFFFFu);
      ended = true;
    }
  }
  // A repeated end or an unknown session must not stop the watch on a running take.
  if (ended) (void)send_control(TakeOver{});
}

std::optional<TakeRecord> Shadow::take(const std::string& session) const {
  std::lock_guard lock(takes_mu_);
  for (const auto& t : takes_) {
    if (t.session == session) return t;
  }
  return std::nullopt;
}

// Logs a take once: the record is removed here, so a second call for the session writes nothing.
// Moments that were never set, such as the end, make their fields "none".
void Shadow::write_outcome_line(const std::string& session, std::string_view outcome, size_t chars, bool pasted) {
  std::optional<TakeRecord> record;
  {
    std::lock_guard lock(takes_mu_);
    auto it = std::find_if(takes_.begin(), takes_.end(), [&](const TakeRecord& t) { return t.session == session; });
    if (it == takes_.end()) return;
    record = *it;
    takes_.erase(it);
  }
  if (!lines_on_) return;
  const auto& t = *record;
  const std::string ended_by = t.ended_by ? std::string(kEndedBy[std::min<size_t>(*t.ended_by, 8)]) : "none";
  const auto listen = t.ended ? std::optional<uint64_t>(ms_between(t.started, *t.ended)) : std::nullopt;
  const auto first_voiced = t.voiced ? std::optional<uint64_t>(ms_between(t.started, *t.voiced)) : std::nullopt;
  util::log::info(kTarget,
                  "hotkey: shadow outcome session={} seq={} stop_seq={} outcome={} ended_by={} listen_ms={} "
                  "chars_bucket={} pasted={} typing_resets_during={} voiced={} first_voiced_ms={}",
                  t.session, or_none(t.start_seq), or_none(t.stop_seq), outcome, ended_by, or_none(listen),
                  chars_bucket(chars), pasted, t.typing, t.voiced.has_value(), or_none(first_voiced));
}

void Shadow::write_tap_line(const TapLine& line) const {
  if (lines_on_) util::log::info(kTarget, "{}", tap_line(line));
}

// Waits up to `wait` for the thread to write the due verdicts and the current histogram; false
// means there is no thread or the acknowledgement came too late. The shadow thread itself must not
// call this, since it sends the acknowledgement.
bool Shadow::flush(std::chrono::milliseconds wait) {
  if (!send_control(Flush{})) return false;
  auto [ack, error] = ack_rx_.recv_for(wait);
  return ack.has_value();
}

void Shadow::write_histogram(util::Instant now, util::Instant window_start) {
  const uint64_t drops = drops_.load() - drops_reported_;
  if (histogram_.empty() && drops == 0) return;
  if (lines_on_) {
    const auto window_s = std::chrono::duration_cast<std::chrono::seconds>(now - window_start).count();
    util::log::info(kTarget, "{}", histogram_.line(static_cast<uint64_t>(window_s), drops));
  }
  histogram_.clear();
  // Adds the drops just reported instead of reading the atomic again, so those lost in the
  // meantime go to the next window.
  drops_reported_ += drops;
}

void Shadow::run(Inbox inbox) {
  auto window_start = clock_.monotonic();
  for (;;) {
    const auto now = clock_.monotonic();
    write_due_verdicts(now);
    watch_typing();
    if (now - window_start >= kHistogramWindow) {
      write_histogram(now, window_start);
      window_start = now;
    }
    auto wait = std::min<std::chrono::nanoseconds>(kHistogramWindow - (now - window_start), kLongestWait);
    if (!pending_.empty()) {
      wait = std::min<std::chrono::nanoseconds>(wait, pending_.front().key_down + kVerdictAfter - now);
      if (key_clock_) wait = std::min<std::chrono::nanoseconds>(wait, kClockPoll);
    }
    if (watching_) wait = std::min<std::chrono::nanoseconds>(wait, kClockPoll);
    // A deadline can be microseconds away; the floor of 1 ms keeps the loop from spinning until it
    // passes.
    auto [rang, error] = inbox.bell.recv_for(std::max<std::chrono::nanoseconds>(wait, std::chrono::milliseconds(1)));
    if (error == util::RecvError::Closed) break;
    if (!rang) continue;
    // The ledger first, and again before each control message: a press record
    // or a flush counts what the tap wrote before it.
    auto drain_ledger = [&] {
      while (auto entry = inbox.ledger.try_recv()) on_ledger(*entry);
    };
    drain_ledger();
    while (auto message = inbox.control.try_recv()) {
      drain_ledger();
      handle(*message, window_start);
    }
  }
  if (lines_on_) util::log::warn(kTarget, kEnded);
}

void Shadow::handle(const Message& message, util::Instant& window_start) {
  if (const auto* record = std::get_if<PressRecord>(&message)) {
    records_.push_back(*record);
    if (records_.size() > kPressRecordsKept) records_.pop_front();
    return;
  }
  if (const auto* began = std::get_if<TakeBegan>(&message)) {
    watching_ = began->generation;
    typed_ = 0;
    // Key-downs before the take are not its typing.
    typed_last_ = key_clock_read().value_or(clock_.monotonic());
    // Publishes the new generation with a count of 0, which lets take_ended accept the count from
    // here on.
    typing_.store(uint64_t{began->generation} << 32);
    return;
  }
  if (std::holds_alternative<TakeOver>(message)) {
    watching_.reset();
    return;
  }
  // Only a flush gets this far. The acknowledgement goes out last, when the lines are written, and
  // the histogram window starts afresh.
  write_due_verdicts(clock_.monotonic());
  watch_typing();
  write_histogram(clock_.monotonic(), window_start);
  window_start = clock_.monotonic();
  (void)ack_tx_.try_send(true);
}

}  // namespace brindor::hotkey::shadow
