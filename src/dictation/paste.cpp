/*
 * Delivers a transcript to the front application by writing it to the clipboard, posting Cmd-V and
 * later putting the user's earlier clipboard back. paste_text_impl picks the restore target,
 * writes and records the change count under one lock, then settles, waits for the chord release
 * and posts the keys. The restore runs as a separate job that shares the paste state with later
 * pastes, so a paste made before it has run can inherit the user's content. RestoreWaits counts
 * the pastes whose restore is still open, and finish_now lets a quit wait for them. Without a way
 * to reach other applications the transcript is only copied.
 */
#include "dictation/paste.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/secrets.h"
#include "util/log.h"
#include "util/utf8.h"

namespace brindor::dictation::paste {

namespace {

constexpr std::string_view kTarget = "brindor::paste";
constexpr std::string_view kEmptySkipped = "paste_text: empty string, skipping";
constexpr std::string_view kChaining =
    "clipboard chaining: pasteboard still holds our previous transcript (changeCount {}); inheriting its original "
    "restore target";
constexpr std::string_view kSnapshotNotTaken = "clipboard snapshot not taken ({}); restore target: {}";
constexpr std::string_view kWritten = "clipboard written ({} chars), synthesizing Cmd-V";
constexpr std::string_view kSettleUnconfirmed = "paste: settle read unconfirmed, took the legacy 40ms window";
constexpr std::string_view kSinkSuppressed =
    "paste: MERLOW_PASTE_SINK=clipboard; wrote clipboard, suppressing chord-release wait + Cmd-V synth";
constexpr std::string_view kSynth = "paste: synth Cmd-V; AXIsProcessTrusted={}";
constexpr std::string_view kSynthTiming = "paste: synth timing {} ax_focus={}";
constexpr std::string_view kChordGate = "paste: chord gate {}";
constexpr std::string_view kSynthKeycode = "paste: synth keycode={} layout_read={}";
constexpr std::string_view kDispatched = "paste: Cmd-V dispatched (ax_at_dispatch={})";
constexpr std::string_view kRestored =
    "clipboard restore proceeding: prior clipboard put back after {}ms (deadline {}ms; {})";
constexpr std::string_view kRestoreAborted =
    "clipboard restore aborted: changeCount advanced ({} -> {}); preserving newer write";
constexpr std::string_view kRestoreFailed = "clipboard restore write failed";
constexpr std::string_view kRestoreNotStarted = "clipboard restore thread could not start: {}";
constexpr std::string_view kCopied = "clipboard written ({} chars), left for the user (no paste, no restore)";
constexpr std::string_view kDestinationFailed = "clipboard destination: the clipboard write failed: {}";
constexpr std::string_view kLeftOnClipboard =
    "paste: Accessibility is unavailable, no key can reach another application; the transcript stays on the "
    "clipboard";
constexpr std::string_view kSinkClipboard = "clipboard";
constexpr std::string_view kSpanWritten = "clipboard_written";
constexpr std::string_view kSpanSynthesized = "cmdv_synthesized";

constexpr uint64_t kSnapshotBudget = 64ull * 1024 * 1024;
constexpr auto kSnapshotTime = std::chrono::milliseconds(100);
constexpr auto kSettleConfirmed = std::chrono::milliseconds(8);
constexpr auto kSettleLegacy = std::chrono::milliseconds(40);
constexpr uint64_t kGateLimitMs = 800;
constexpr auto kFocusGrace = std::chrono::milliseconds(50);
constexpr auto kRestorePoll = std::chrono::milliseconds(50);
// How long after the paste a target that has not read it yet is waited for
// (when the restore delay is shorter), before the user's clipboard comes back anyway.
constexpr auto kUnreadPasteWait = std::chrono::milliseconds(5000);

bool sink_mode() {
  // getenv needs a terminated string, which a string_view does not promise, hence the temporary.
  const char* value = std::getenv(std::string(kPasteSinkVariable).c_str());
  return value && std::string_view(value) == kSinkClipboard;
}

// Untrusted with no system-wide element at all (a desktop with no way to
// type into other applications): a posted Command-V would reach nobody and
// the restore would then take the only copy of the transcript away.
bool input_unavailable(platform::Accessibility& accessibility) {
  return !accessibility.is_trusted() && !accessibility.focused_element().system_element;
}

// The setting says keep, the answer says conceal, so it is negated. It is asked for on each write.
bool exclude_from_history() { return !core::secrets::load().client.keep_in_clipboard_history; }

// The other selection the paste reached goes back too, unless a newer
// paste of ours inherited what belongs back: its own restore gives it.
void restore_companion_unless_chained(const PasteDeps& d, int64_t c1) {
  // Forgets this paste's own record and looks for a later one. With c1 = 12, a record of 12 is
  // dropped and the companion goes back; an unrestored record of 15 belongs to a newer paste, and
  // the companion is left to it.
  auto& slot = d.state->pending_restore;
  bool newer_paste = false;
  {
    std::lock_guard lock(slot.mu);
    if (slot.record && slot.record->change_count == c1) slot.record.reset();
    newer_paste = slot.record && !slot.record->restored && slot.record->change_count > c1;
  }
  // Called after the lock's scope has ended, so a paste waiting for the slot is not held up by
  // this write.
  if (!newer_paste) d.pasteboard->restore_companion_selection(c1);
}

struct RestoreJob {
  std::optional<PriorClipboard> target;  // none: only the other selection goes back
  util::Instant start;
  int64_t c1 = 0;
  uint64_t delay_ms = 0;
  RestoreTerms terms;
};

void run_restore(const PasteDeps& d, const RestoreJob& job) {
  auto& slot = d.state->pending_restore;
  // Nothing was readable before the paste, so the clipboard keeps the transcript and only the
  // companion selection is handled.
  if (!job.target) {
    if (!wait_before_restore(*d.pasteboard, *d.time, job.terms)) {
      d.pasteboard->restore_companion_selection(job.c1);
      return;
    }
    restore_companion_unless_chained(d, job.c1);
    return;
  }
  const auto& target = *job.target;
  const auto result = restore_after_wait(*d.pasteboard, slot, *d.time, job.terms, target);
  switch (result.outcome) {
    case RestoreOutcome::Restored:
      d.pasteboard->restore_companion_selection(job.c1);
      // Logs the time really waited beside the configured delay; the two can differ, since the
      // wait also depends on the target's read and on a quit.
      util::log::info(kTarget, kRestored, whole_ms(d.time->now() - job.start), job.delay_ms, target.summary());
      return;
    case RestoreOutcome::Aborted:
      // The newer write may be another paste of ours that took over the restore target, so the
      // companion goes back only if no such paste is pending.
      restore_companion_unless_chained(d, job.c1);
      util::log::info(kTarget, kRestoreAborted, job.c1, result.change_count);
      return;
    case RestoreOutcome::Failed:
      d.pasteboard->restore_companion_selection(job.c1);
      util::log::warn(kTarget, kRestoreFailed);
      return;
  }
}

}  // namespace

uint64_t bounded_restore_delay(uint64_t ms) {
  // A value below the floor is replaced by the default, not raised to the floor; one above the cap
  // is lowered to the cap.
  if (ms < kRestoreDelayFloorMs) return kDefaultRestoreDelayMs;
  return std::min(ms, kRestoreDelayCapMs);
}

std::shared_ptr<void> RestoreWaits::hold() {
  {
    std::lock_guard lock(mu_);
    ++held_;
  }
  // A shared_ptr built with a deleter runs it even for a null pointer, so the count falls when the
  // last copy goes. The handle itself tests as false, and this object must outlive it.
  return std::shared_ptr<void>(nullptr, [this](void*) { release(); });
}

void RestoreWaits::release() {
  std::lock_guard lock(mu_);
  if (--held_ == 0) idle_.notify_all();
}

std::optional<util::Instant> RestoreWaits::quit_by() const {
  std::lock_guard lock(mu_);
  return quit_by_;
}

// Publishes a time by which waiting restores should act, earlier than the caller's own limit by
// the write allowance, then waits for the count to reach zero. A wait shorter than the allowance
// gives the present moment. Answers false when restores are still open at the limit.
bool RestoreWaits::finish_now(std::chrono::milliseconds wait, const PasteTime& time) {
  std::unique_lock lock(mu_);
  quit_by_ = time.now() + std::max(wait - kWriteAllowance, std::chrono::milliseconds(0));
  // The wait releases mu_, without which neither quit_by nor release could get in and the count
  // would never fall.
  const bool idle = idle_.wait_for(lock, wait, [this] { return held_ == 0; });
  quit_by_.reset();
  return idle;
}

PasteState& process_paste_state() {
  static PasteState state;
  return state;
}

PasteDeps PasteDeps::from_platform(std::shared_ptr<platform::Platform> platform) {
  PasteDeps d;
  d.pasteboard = platform->pasteboard.get();
  d.keys = platform->key_synth.get();
  d.layout = platform->keyboard_layout.get();
  d.accessibility = platform->accessibility.get();
  d.workspace = platform->workspace.get();
  d.main_loop = platform->main_loop.get();
  // Moved last, because the lines above still read through the pointer. The raw pointers are
  // borrowed from the platform, and this member keeps it alive for them.
  d.keep_alive = std::move(platform);
  return d;
}

Paster::Paster(std::shared_ptr<platform::Platform> platform) : Paster(PasteDeps::from_platform(std::move(platform))) {}

// Shared, because the restore job and the probes hold the dependencies too and may outlive this
// Paster.
Paster::Paster(PasteDeps deps) : deps_(std::make_shared<const PasteDeps>(std::move(deps))) {}

void Paster::span(std::string_view name) const {
  if (deps_->trace_span) deps_->trace_span(name);
}

// The caller must hold pending_restore.mu. Chooses what belongs back on the clipboard: if the user
// had A, we pasted B and now paste C before B's restore, the target for C is A, not B.
std::optional<PriorClipboard> Paster::choose_target_locked(int64_t c0) const {
  const auto& record = deps_->state->pending_restore.record;
  auto& pasteboard = *deps_->pasteboard;
  const auto holds_record = [&] {
    // An equal count means nobody has written since the record, restored or not, so its target is
    // still right. With a different count, only an unrestored record whose transcript is still
    // there qualifies.
    if (record->change_count == c0) return true;
    return !record->restored && still_holds_transcript(pasteboard, record->change_count, record->transcript);
  };
  // A count of 0 is treated as unknown and matches no record.
  if (c0 != 0 && record && holds_record()) {
    if (!record->restored) util::log::info(kTarget, kChaining, c0);
    return record->target;
  }
  // Bounded in size and in time, since the lock is held and the paste waits for it. On a miss only
  // plain text is tried, so other formats do not come back.
  auto snapshot = desktop::snapshot_pasteboard(pasteboard, kSnapshotBudget, deps_->time->now() + kSnapshotTime,
                                                   *deps_->time);
  if (snapshot) return PriorClipboard::snapshot(std::move(*snapshot));
  std::optional<PriorClipboard> target;
  if (auto text = pasteboard.read_text()) target = PriorClipboard::plain_text(std::move(*text));
  util::log::info(kTarget, kSnapshotNotTaken, miss_name(snapshot.error()), target ? "plain text" : "none");
  return target;
}

void Paster::settle(int64_t c1) const {
  const bool confirmed = c1 != 0 && desktop::pasteboard_change_count(*deps_->pasteboard) >= c1;
  // Once the count shows our write, 8 ms are enough; if it is 0 or behind, the longer 40 ms are
  // taken.
  deps_->time->sleep_for(confirmed ? kSettleConfirmed : kSettleLegacy);
  if (!confirmed) util::log::debug(kTarget, kSettleUnconfirmed);
}

// Builds the restore job and hands it to the injected runner or to a detached thread. The job
// waits for a read by the target only when await_read is set, which the sink mode leaves off
// because no keys were posted.
void Paster::start_restore(std::optional<PriorClipboard> target, int64_t c1, uint64_t delay_ms, bool await_read,
                           std::string_view transcript, std::shared_ptr<void> hold) const {
  const auto start = deps_->time->now();
  const auto deadline = start + std::chrono::milliseconds(delay_ms);
  RestoreJob restore{std::move(target), start, c1, delay_ms,
                     RestoreTerms{.expected = c1,
                                  .deadline = deadline,
                                  .await_read = await_read,
                                  .latest = std::max(deadline, start + kUnreadPasteWait),
                                  .slice = kRestorePoll,
                                  .transcript = std::string(transcript),
                                  .quit_by = [state = deps_->state] { return state->restore_waits.quit_by(); }}};
  // The hold is not used in the body but must be captured: it is released when the job is
  // destroyed, so a quit counts this restore until then.
  auto job = [deps = deps_, restore = std::move(restore), hold = std::move(hold)] { run_restore(*deps, restore); };
  if (deps_->start_restore) {
    deps_->start_restore(std::move(job));
    return;
  }
  try {
    std::thread(std::move(job)).detach();
  } catch (const std::system_error& e) {
    // The job is destroyed with its hold, so a quit does not wait for a restore that will not run.
    util::log::warn(kTarget, kRestoreNotStarted, e.what());
  }
}

std::expected<void, core::error::ClientError> Paster::paste_text_impl(std::string_view text, uint64_t restore_delay_ms,
                                                                std::optional<uint64_t> action_press,
                                                                std::optional<uint64_t> delivery) const {
  if (text.empty()) {
    util::log::debug(kTarget, kEmptySkipped);
    return {};
  }
  const PasteDeps& d = *deps_;
  if (input_unavailable(*d.accessibility)) {
    // No restore is started on this path, as it would remove the transcript before the user can
    // paste it by hand.
    auto copied = copy_transcript(text);
    if (copied) util::log::info(kTarget, kLeftOnClipboard);
    return copied;
  }
  const uint64_t delay_ms = bounded_restore_delay(restore_delay_ms);
  const bool conceal = exclude_from_history();

  std::optional<PriorClipboard> target;
  int64_t c1 = 0;
  // Taken before the clipboard is touched, so no moment exists where the user's content is
  // replaced but uncounted. Every early return below releases it.
  auto hold = d.state->restore_waits.hold();  // a quit from here on waits for this paste's restore
  {
    auto& slot = d.state->pending_restore;
    // Held from the first count to the new record. Otherwise a second paste could come between
    // them and take our transcript for the user's own content.
    std::lock_guard lock(slot.mu);
    const int64_t c0 = desktop::pasteboard_change_count(*d.pasteboard);
    target = choose_target_locked(c0);
    // On failure the slot is left as it was, so an earlier paste's record stays valid.
    if (auto written = write_clipboard(*d.pasteboard, text, conceal); !written) return std::unexpected(written.error());
    c1 = desktop::pasteboard_change_count(*d.pasteboard);
    // Without a known count a later paste could not recognise this write, so no record is made.
    if (c1 != 0) slot.record = PendingRestore{target, c1, false, std::string(text)};
  }
  util::log::info(kTarget, kWritten, util::code_point_count(text));
  span(kSpanWritten);

  const bool sink = sink_mode();
  std::optional<desktop::KeycodeProbe> keycode_probe;
  std::optional<desktop::FocusProbe> focus_probe;
  if (!sink) {
    // Both probes start before the settle and the chord gate, so they work during waits that
    // happen anyway. In sink mode they stay empty, and only the other branch reads them.
    keycode_probe = desktop::spawn_keycode_probe(*d.main_loop, *d.layout, d.state->layout_keycode, deps_);
    focus_probe = desktop::spawn_focus_probe(*d.accessibility, deps_);
  }
  settle(c1);

  if (sink) {
    util::log::info(kTarget, kSinkSuppressed);
  } else {
    const bool trusted = d.accessibility->is_trusted();
    // Modifier keys the user still holds would mix with the posted Cmd-V, so their release is
    // waited for, up to the gate limit.
    const auto gate =
        desktop::wait_for_chord_release({*d.time, d.chord_stamps, *d.keys}, kGateLimitMs, action_press);
    const auto [keycode, source] = keycode_probe->collect();
    const auto focus_text = focus_probe->collect();
    // Read again after the gate, because keys may have moved while it waited.
    const auto fresh = d.chord_stamps ? d.chord_stamps() : desktop::ChordStamps{};
    const auto timing = desktop::synth_timing_fields(gate, fresh, d.time->now(), *d.keys, *d.accessibility);
    const auto gate_fields = desktop::gate_diagnostic_fields(gate, *d.keys);
    // Tells the pasteboard which write the coming keys belong to, so it has to precede the
    // posting.
    d.pasteboard->note_paste_keys(c1);
    const auto posted = desktop::synth_paste(*d.keys, keycode);

    // The fields were gathered before the keys went out, but the lines are written after, so
    // logging does not sit between the gate and the keystroke.
    desktop::log_chord_outcome(gate, kGateLimitMs);
    util::log::info(kTarget, kSynth, trusted);
    util::log::info(kTarget, kSynthTiming, timing, focus_text);
    util::log::info(kTarget, kChordGate, gate_fields);
    // The usual keycode from a fresh read is not logged; only a different one or another source
    // is.
    if (keycode != desktop::kVKeycode || source != desktop::KeycodeSource::Fresh) {
      util::log::info(kTarget, kSynthKeycode, keycode, desktop::keycode_source_name(source));
    }
    if (!posted) {
      // The transcript stays on the clipboard for the user; another selection it reached goes back.
      d.pasteboard->restore_companion_selection(c1);
      // No restore job starts here. The pending record stays, so a next paste that still finds
      // this transcript inherits the user's content.
      return std::unexpected(posted.error());
    }

    util::log::info(kTarget, kDispatched, trusted);
    span(kSpanSynthesized);
    if (delivery) {
      // Gives a slow focus probe a little more time now that the keys are out, where waiting no
      // longer delays the paste.
      focus_probe->poll(kFocusGrace);
      auto record = dictation::target_app::capture_delivery(*d.workspace, focus_probe->pid());
      std::lock_guard lock(d.state->last_delivery_mu);
      // There is one slot, so a newer delivery replaces one that was not fetched.
      d.state->last_delivery = std::make_pair(*delivery, std::move(record));
    }
  }

  // Even with nothing to put back on the clipboard, another selection the paste reached goes back.
  start_restore(std::move(target), c1, delay_ms, !sink, text, std::move(hold));
  // Success means the paste was handed over; the restore may still be waiting.
  return {};
}

std::expected<void, core::error::ClientError> Paster::copy_transcript(std::string_view text) const {
  if (text.empty()) return {};
  const bool conceal = exclude_from_history();
  // The lock a paste holds while it reads and writes, so a copy cannot land between a paste's
  // write and its record.
  std::lock_guard lock(deps_->state->pending_restore.mu);
  auto written = write_clipboard(*deps_->pasteboard, text, conceal);
  if (written) util::log::info(kTarget, kCopied, util::code_point_count(text));
  return written;
}

// fetch_add answers the value before the increment, so callers on different threads get different
// numbers.
uint64_t Paster::draw_delivery_number() const { return deps_->state->next_delivery_gen.fetch_add(1); }

std::optional<dictation::target_app::Delivery> Paster::take_delivery(uint64_t number) const {
  std::lock_guard lock(deps_->state->last_delivery_mu);
  auto& stored = deps_->state->last_delivery;
  // A record under another number is left in place for its own caller; a match is moved out and
  // can be fetched once.
  if (!stored || stored->first != number) return std::nullopt;
  auto record = std::move(stored->second);
  stored.reset();
  return record;
}

bool copy_to_clipboard_as_last_transcript(const Paster& paster, const std::string& text,
                                          const std::function<void(const std::string&)>& note_pasted) {
  auto copied = paster.copy_transcript(text);
  if (!copied) {
    util::log::warn(kTarget, kDestinationFailed, copied.error().display());
    return false;
  }
  // Noted only after the copy succeeded, so a failed write does not become the last transcript.
  if (note_pasted) note_pasted(text);
  return true;
}

}  // namespace brindor::dictation::paste
