/*
 * Gives the microphone keeper its view of one recording by forwarding each request to the recorder
 * or to the shared Running. Fields with a mutex are copied or exchanged under it, while counters
 * and flags are atomics read one by one. A new microphone enters through the swap, which hands the
 * previous device back to the keeper, and losses go through the recorder to the session. No method
 * holds two of the Running's mutexes at once by its own doing.
 */
#include "recordings/capture/keeper_host.h"

#include "recordings/events/events.h"

namespace brindor::recordings::capture {

// The receiver can be taken once; a later call gets none, so two keepers cannot read the same
// channel.
std::optional<mic_keeper::Receiver> KeeperHost::take_receiver() {
  std::lock_guard lock(running_->sender_mu);
  return std::exchange(running_->receiver, std::nullopt);
}

std::optional<mic_keeper::Sender> KeeperHost::clone_sender() {
  std::lock_guard lock(running_->sender_mu);
  return running_->sender;
}

void KeeperHost::drop_sender() {
  {
    std::lock_guard lock(running_->sender_mu);
    running_->sender.reset();
  }
  running_->keeper_running.store(false);
}

std::vector<model::InputRow> KeeperHost::list_inputs(const std::vector<uint32_t>& leave_out) {
  return recorder_->devices().list_inputs(leave_out);
}

bool KeeperHost::begin_trial(uint64_t open, const model::InputRow& row, mic_keeper::Sender answers) {
  return recorder_->trial_open(running_, Trial{open, row, true}, std::move(answers));
}

void KeeperHost::close_later(mic_keeper::Device device) { capture::close_later(std::move(device)); }

std::vector<model::InputRow> KeeperHost::input_table() {
  std::lock_guard lock(running_->listing_mu);
  return running_->last_listing;
}

bool KeeperHost::replace_input_table(std::vector<model::InputRow> rows) {
  std::lock_guard lock(running_->listing_mu);
  const bool differs = rows != running_->last_listing;
  running_->last_listing = std::move(rows);
  return differs;
}

// Ownership comes back to the caller either way: the new device when the recording is ending,
// otherwise the microphone it replaced, which may be none.
mic_keeper::SwapOutcome KeeperHost::swap_in(uint64_t open, mic_keeper::Device device) {
  std::lock_guard lock(running_->handles_mu);
  if (running_->ending.load()) return mic_keeper::Refused{std::move(device)};
  running_->current_mic.store(open, std::memory_order_release);
  running_->mic_for_note_only = false;
  return mic_keeper::Swapped{std::exchange(running_->handles.mic, std::move(device))};
}

std::optional<std::string> KeeperHost::set_mic_in_use(std::optional<std::string> name) {
  std::lock_guard lock(running_->input_mu);
  return std::exchange(running_->input_name, std::move(name));
}

void KeeperHost::clear_mic_given_up() { running_->mic_given_up.store(false); }

uint64_t KeeperHost::current_mic_open() { return running_->current_mic.load(std::memory_order_acquire); }

void KeeperHost::set_given_up_open(std::optional<uint64_t> open) {
  std::lock_guard lock(running_->given_up_open_mu);
  running_->given_up_open = open;
}

// None is stored as 0, so an open numbered 0 could not be told from it.
void KeeperHost::set_ignored_open(std::optional<uint64_t> open) { running_->ignored_open.store(open.value_or(0)); }

mic_keeper::WindowMeters KeeperHost::meters() {
  return {running_->loudest.load(), static_cast<uint32_t>(running_->mic_blocks.load()), running_->last_sound_ns.load()};
}

void KeeperHost::reset_window_meters() {
  running_->loudest.store(0);
  running_->mic_blocks.store(0);
}

// Only ever raises the end: with 500 stored, 300 changes nothing and 800 stores 800. A failed
// exchange reloads `seen`, so a later end set by another thread is kept.
void KeeperHost::trace_peaks_until(uint64_t ns) {
  uint64_t seen = running_->peak_trace_end.load();
  while (seen < ns && !running_->peak_trace_end.compare_exchange_weak(seen, ns)) {
  }
}

bool KeeperHost::tracing() { return recorder_->tracing(); }

void KeeperHost::dev_trace(std::string_view line) { recorder_->dev_trace(line); }

bool KeeperHost::tell_start(bool connected) { return recorder_->tell_start(*running_, connected); }

void KeeperHost::tell_state() {
  if (!running_->ending.load()) (void)recorder_->tell_state(*running_);
}

void KeeperHost::lose_mic_from(uint64_t open, Lost reason, bool record, uint64_t at_ns) {
  recorder_->lose_mic_from(*running_, open, reason, record, at_ns);
}

void KeeperHost::lose_input_at(Lost reason, uint64_t at_ns) {
  recorder_->lose_at(*running_, LiveStream::Input, reason, at_ns);
}

// Marks the microphone gone and answers whether the recording has nothing left to record. A
// finished session, a microphone that never opened or one already gone is left alone and answers
// false.
bool KeeperHost::mark_never_connected(uint64_t now_ns) {
  bool ends = false;
  recorder_->with_session(*running_, [&](Session& s) {
    const Lane& mic = s.lane(LiveStream::Input);
    if (s.finished() || !mic.opened_at_ms || mic.lost == LostMark::Gone) return;
    (void)s.mark_lost_from(LiveStream::Input, LostMark::Gone, now_ns);
    const Lane& system = s.lane(LiveStream::Output);
    // With the system stream open and not gone this stays false and the recording goes on without
    // a microphone.
    ends = system.lost == LostMark::Gone || !system.opened_at_ms;
  });
  tell_state();
  return ends;
}

void KeeperHost::end_for_device_lost() { recorder_->end_on_thread(model::EndedReason::DeviceLost); }

void KeeperHost::cue(std::string_view kind, std::optional<std::string> device) {
  events::hud_cue(kind, std::move(device));
}

}  // namespace brindor::recordings::capture
