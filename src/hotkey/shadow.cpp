#include "hotkey/shadow.h"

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

constexpr std::array<std::string_view, 8> kTerminals{
    "com.apple.Terminal", "com.googlecode.iterm2", "io.alacritty",        "org.alacritty",
    "co.zeit.hyper",      "org.tabby",             "net.kovidgoyal.kitty", "com.mitchellh.ghostty"};
constexpr std::array<std::string_view, 2> kMoreTerminals{"com.raphaelamorim.rio", "com.github.wez.wezterm"};
constexpr std::string_view kWarpPrefix = "dev.warp.";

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

std::string tap_line(const TapLine& l) {
  return fmt::format(
      "hotkey: shadow tap seq={} session={} role={} secure={} secure_read_ms={} front_terminal={} side={} hold_ms={} "
      "gap_prev_up_ms={} since_other_mod_ms={}",
      l.seq, or_none(l.session), role_word(l.role), l.secure, l.secure_read_ms, or_none(l.front_terminal),
      side_word(l.side), or_none(l.hold_ms), or_none(l.gap_prev_up_ms), or_none(l.since_other_mod_ms));
}

Shadow::~Shadow() {
  tx_.reset();
  if (thread_.joinable()) thread_.join();
}

void Shadow::install(std::string_view bundle_id, const tap_guard::EnvLookup& env, std::function<bool()> secure_input) {
  if (installed_.exchange(true)) return;
  const bool dev = bundle_id.ends_with(kDevSuffix);
  lines_on_ = dev;
  known_bad_ = dev && env && env(kKnownBadVariable) == std::optional<std::string>("1");
  secure_input_ = std::move(secure_input);
  auto [tx, rx] = util::make_bounded<Message>(kLedgerCapacity);
  auto [ack_tx, ack_rx] = util::make_bounded<bool>(1);
  ack_tx_ = ack_tx;
  ack_rx_ = std::move(ack_rx);
  if (lines_on_) util::log::info(kTarget, kLaunch);
  auto thread = util::spawn_named(std::string(kThreadName),
                                  [this, rx = std::make_shared<util::Receiver<Message>>(std::move(rx))]() mutable {
                                    run(std::move(*rx));
                                  });
  if (!thread) {
    util::log::warn(kTarget, kNoThread, thread.error().message);
    return;
  }
  thread_ = std::move(*thread);
  tx_ = tx;
  if (known_bad_) util::log::info(kTarget, kKnownBadLine);
}

void Shadow::offer_ledger(const LedgerEntry& entry) {
  if (!tx_ || tx_.try_send(entry).has_value()) drops_.fetch_add(1);
}

void Shadow::take_started(const std::string& session, std::optional<uint64_t> press) {
  std::lock_guard lock(takes_mu_);
  std::erase_if(takes_, [&](const TakeRecord& t) { return t.session == session; });
  if (takes_.size() == kTakesKept) takes_.pop_front();
  takes_.push_back({session, press, std::nullopt, std::nullopt, clock_.monotonic(), std::nullopt, std::nullopt});
  generation_.fetch_add(1);
}

void Shadow::take_voiced(const std::string& session) {
  std::lock_guard lock(takes_mu_);
  for (auto& t : takes_) {
    if (t.session == session && !t.voiced) t.voiced = clock_.monotonic();
  }
}

void Shadow::take_ended(const std::string& session, uint8_t ended_by, std::optional<uint64_t> press) {
  std::lock_guard lock(takes_mu_);
  for (auto& t : takes_) {
    if (t.session != session || t.ended_by) continue;
    t.ended_by = ended_by;
    t.stop_seq = press;
    t.ended = clock_.monotonic();
  }
}

std::optional<TakeRecord> Shadow::take(const std::string& session) const {
  std::lock_guard lock(takes_mu_);
  for (const auto& t : takes_) {
    if (t.session == session) return t;
  }
  return std::nullopt;
}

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
                  chars_bucket(chars), pasted, 0, t.voiced.has_value(), or_none(first_voiced));
}

void Shadow::write_tap_line(const TapLine& line) const {
  if (lines_on_) util::log::info(kTarget, "{}", tap_line(line));
}

bool Shadow::flush(std::chrono::milliseconds wait) {
  if (!tx_ || tx_.try_send(Flush{}).has_value()) return false;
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
  drops_reported_ += drops;
}

void Shadow::run(util::Receiver<Message> rx) {
  auto window_start = clock_.monotonic();
  for (;;) {
    const auto now = clock_.monotonic();
    if (now - window_start >= kHistogramWindow) {
      write_histogram(now, window_start);
      window_start = now;
    }
    const auto left = kHistogramWindow - (now - window_start);
    auto [message, error] = rx.recv_for(std::min<std::chrono::nanoseconds>(left, std::chrono::seconds(1)));
    if (error == util::RecvError::Closed) break;
    if (!message) continue;
    if (const auto* entry = std::get_if<LedgerEntry>(&*message)) {
      if (entry->release) {
        histogram_.count(entry->kind, secure_input_ && secure_input_(), *entry->release - entry->key_down);
      }
      continue;
    }
    write_histogram(clock_.monotonic(), window_start);
    window_start = clock_.monotonic();
    (void)ack_tx_.try_send(true);
  }
  if (lines_on_) util::log::warn(kTarget, kEnded);
}

}  // namespace brindor::hotkey::shadow
