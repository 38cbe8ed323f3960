/*
 * Runs the keeper thread of one recording: it takes messages from one queue, feeds them to the
 * pure Keeper machine as inputs and carries out the returned outputs through the host. It supplies
 * what the machine lacks: the clock, trial timers, the single watch or confirm window, the opened
 * devices and the input listings. Trials and lookups get a sender into the same queue, so their
 * answers are handled one at a time on the loop's thread, and the loop's state needs no lock.
 * Every batch of outputs goes through act() in order. Handlers therefore store what an output may
 * look up before they step the machine.
 */
#include "recordings/mic_keeper/keeper_loop.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "util/log.h"

namespace brindor::recordings::mic_keeper {

namespace {

constexpr const char* kLog = "recordings";
constexpr const char* kKeeperThread = "recordings-mic";
constexpr const char* kLookupThread = "recordings-lookup";

constexpr std::string_view kCueFallback = "meeting_mic_fallback";
constexpr std::string_view kCueFallbackAtStart = "meeting_mic_fallback_at_start";
constexpr std::string_view kCueNeverConnected = "meeting_mic_never_connected";
constexpr std::string_view kCuePickFailed = "meeting_mic_pick_failed";

std::string_view lost_name(Lost lost) { return lost == Lost::Gone ? "Gone" : "Stalled"; }

// Some(5) / None, as the developer trace writes an optional open number.
std::string debug_open(const std::optional<CurrentMic>& current) {
  return current ? fmt::format("Some({})", current->open) : std::string("None");
}

}  // namespace

// ---- the clock ----

Received MonotonicClock::wait(Receiver& receiver, std::optional<uint64_t> deadline_ns) {
  // With no timer and no window there is nothing to wake up for, so this blocks until a message
  // comes or the channel closes.
  if (!deadline_ns) {
    auto msg = receiver.recv();
    return {std::move(msg), !msg.has_value()};
  }
  const uint64_t now = now_();
  // The times are unsigned, so a deadline already passed must give 0 rather than wrap: deadline
  // 100 at time 130 waits 0, at time 70 it waits 30.
  const uint64_t left = *deadline_ns > now ? *deadline_ns - now : 0;
  auto [msg, error] = receiver.recv_for(std::chrono::nanoseconds(left));
  // An empty message with closed false is a timeout, and run() tells the two apart by this flag.
  return {std::move(msg), error == util::RecvError::Closed};
}

// ---- the thread ----

std::optional<util::JoinHandle> spawn_keeper(std::shared_ptr<Host> host, std::shared_ptr<Clock> clock, Timing timing) {
  auto receiver = host->take_receiver();
  if (!receiver) return std::nullopt;
  // Holding the receiver through a shared pointer keeps the closure copyable; the body moves it
  // out, so it can run only once. The closure also holds the clock, which keeper_loop takes by
  // reference and which must outlive the loop.
  auto shared_receiver = std::make_shared<Receiver>(std::move(*receiver));
  auto body = [host, clock, timing, shared_receiver] {
    keeper_loop(host, *clock, timing, std::move(*shared_receiver));
  };
  auto thread = util::spawn_named(kKeeperThread, std::move(body));
  if (!thread) {
    util::log::warn(kLog, "recordings: no thread for the microphone keeper; the microphone is not switched in this "
                          "recording");
    host->drop_sender();
    return std::nullopt;
  }
  return std::move(*thread);
}

void keeper_loop(std::shared_ptr<Host> host, Clock& clock, Timing timing, Receiver receiver) {
  // This sender is what begin_trial and the lookup threads get, so that their answers come back to
  // this loop's queue.
  auto own = host->clone_sender();
  if (!own) return;  // the recording is already ending; the receiver goes with this frame
  KeeperLoop loop(std::move(host), clock, timing, std::move(*own));
  loop.run(receiver);
}

KeeperLoop::KeeperLoop(std::shared_ptr<Host> host, Clock& clock, Timing timing, Sender own)
    : host_(std::move(host)), clock_(clock), timing_(timing), own_(std::move(own)) {}

void KeeperLoop::run(Receiver& receiver) {
  while (true) {
    Received got = clock_.wait(receiver, earliest_deadline());
    if (got.msg) {
      handle(std::move(*got.msg));
    } else if (got.closed) {
      break;
    } else {
      on_timeout();
    }
    // A confirm that waited for a lookup finishes once that listing is in.
    if (!lookup_start_ && window_ && window_->kind == WindowKind::Confirm && window_->waited) {
      // Moving the deadline to now makes the next timeout finish the window. The flag extended
      // stays set, so on_timeout() does not wait a second time. If the answered lookup was
      // followed at once by another, lookup_start_ is still set and the confirm keeps its later
      // deadline.
      window_->deadline = clock_.now_ns();
      window_->waited = false;
    }
    if (done()) break;
  }
  // Leaving drops the opened trials: each still open is closed.
  for (auto& [open, device] : opened_trials_) host_->close_later(std::move(device));
  opened_trials_.clear();
}

// The end of the recording alone is not enough: an open still pending may yet deliver a device,
// and this loop has to be there to have it closed.
bool KeeperLoop::done() const { return keeper_.ended() && pending_opens_.empty() && opened_trials_.empty(); }

std::optional<uint64_t> KeeperLoop::earliest_deadline() const {
  std::optional<uint64_t> earliest;
  if (window_) earliest = window_->deadline;
  for (const auto& timer : trial_timers_)
    if (!earliest || timer.deadline < *earliest) earliest = timer.deadline;
  return earliest;
}

void KeeperLoop::on_timeout() {
  // One reading of the clock serves both the timers and the window. Due timers are taken out of
  // the list first, because feeding TrialExpired can start or drop timers and would upset a walk
  // over the same vector.
  const uint64_t now = clock_.now_ns();
  std::vector<Timer> due;
  std::erase_if(trial_timers_, [&](const Timer& t) {
    if (t.deadline > now) return false;
    due.push_back(t);
    return true;
  });
  for (const auto& timer : due) feed(TrialExpired{timer.open});

  // Looked at only now because the expiries just fed may have removed or replaced the window.
  if (!window_ || window_->deadline > now) return;
  // A confirm asks whether another input has just appeared, so it waits once for a lookup still
  // under way, at most until the spacing has run out. With a spacing of 3 s, a lookup begun at 10
  // s and a confirm due at 11 s, the new deadline is 13 s.
  if (window_->kind == WindowKind::Confirm && !window_->extended && lookup_start_ &&
      now - std::min(now, *lookup_start_) < timing_.lookup_spacing_ns) {
    window_->deadline = *lookup_start_ + timing_.lookup_spacing_ns;
    window_->waited = true;
    window_->extended = true;
    util::log::info(kLog, "recordings: trace mic confirm waits for a lookup (open {})", window_->open);
    return;
  }
  finish_window(*window_);
}

// Takes the window by value, since act() may reset or replace window_ while these fields are still
// needed. The generation number tells a window started by the outputs from the one finishing, even
// when both are for the same open.
void KeeperLoop::finish_window(Window window) {
  std::vector<Out> outs;
  if (window.kind == WindowKind::Confirm) {
    const auto& current = keeper_.current();
    bool new_device = false;
    for (const auto& [name, seen] : first_seen_) {
      if (current && name == current->name) continue;
      // Inputs from the first listing have no time and do not count as new. With a new-device time
      // of 30 and a window begun at 100, an input first seen at 80 counts (110 > 100) and one seen
      // at 60 does not (90). Adding on the left avoids an unsigned subtraction that could wrap.
      if (seen && *seen + timing_.new_device_ns > window.start) new_device = true;
    }
    util::log::info(kLog, "recordings: trace mic confirm done (open {}, new device {})", window.open, new_device);
    outs = keeper_.step(ConfirmDone{window.open, new_device});
  } else {
    const WindowMeters meters = host_->meters();
    // At least one buffer is required: a stream that delivered nothing has peak 0 too, but that
    // says nothing about silence.
    const bool quiet = meters.peak <= 1 && meters.buffers >= 1;
    util::log::info(kLog, "recordings: trace mic watch window done (open {}, peak {}, {} buffers, quiet {})",
                    window.open, meters.peak, meters.buffers, quiet);
    outs = keeper_.step(WatchDone{window.open, quiet});
  }
  // Must come before act(): this sets the ignored open, and a LossStands in the same batch clears
  // it again. The other way round it would stay set.
  hand_over_losses(outs, window.first_start);
  // window_ is still in place here on purpose, so that a Watch for the same open finds it and
  // carries first_start over.
  act(outs);
  // The window ends unless the outputs started the next one.
  if (window_ && window_->generation == window.generation) window_.reset();
}

// A watched microphone that went quiet, or a default that stayed on the
// built-in microphone: the microphone counts as lost from the later of the
// watch's beginning and the last sound heard.
void KeeperLoop::hand_over_losses(const std::vector<Out>& outs, uint64_t first_start) {
  for (const Out& out : outs) {
    std::optional<uint64_t> open;
    if (const auto* stayed = std::get_if<StayedOnBuiltIn>(&out)) {
      util::log::warn(kLog, "recordings: the default input stayed on the built-in after leaving the microphone (open {})",
                      stayed->open);
      open = stayed->open;
    } else if (const auto* silent = std::get_if<Silent>(&out)) {
      util::log::warn(kLog, "recordings: the microphone gave only silence after the default input left it (open {})",
                      silent->open);
      open = silent->open;
    }
    if (!open) continue;
    host_->set_ignored_open(*open);
    // With a watch begun at 50, a last sound at 70 gives a loss from 70, while a last sound at 40
    // gives 50.
    host_->lose_mic_from(*open, Lost::Stalled, true, std::max(first_start, host_->meters().last_sound_ns));
  }
}

// ---- messages ----

void KeeperLoop::handle(Msg msg) {
  std::visit(
      [this](auto&& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, In>) {
          handle_in(std::move(m));
        } else if constexpr (std::is_same_v<M, MicLost>) {
          const auto& current = keeper_.current();
          // Noted before the feed, as that step may already answer LossStands, which uses up the
          // reason. A loss of some other open than the current one leaves the reason alone.
          if (m.asked && current && current->open == m.open) loss_reason_ = m.reason;
          feed(StreamLost{m.open});
        } else if constexpr (std::is_same_v<M, TrialDone>) {
          on_trial_done(std::move(m));
        } else if constexpr (std::is_same_v<M, InputsChanged>) {
          on_inputs_changed();
        } else {
          on_inputs_found(std::move(m.rows));
        }
      },
      std::move(msg));
}

void KeeperLoop::handle_in(In in) {
  if (const auto* unstuck = std::get_if<Unstuck>(&in)) {
    // Once off this list, the device is asked again by the next lookup.
    std::erase_if(stuck_devices_, [&](const StuckDevice& d) { return d.name == unstuck->name; });
  } else if (std::holds_alternative<Picked>(in)) {
    host_->dev_trace(fmt::format("meetings_pick {}", debug_open(keeper_.current())));
  }
  // These two can also arrive as messages rather than from finish_window(), and their outputs need
  // the same handing over of losses, which plain feed() does not do. Without a window the loss can
  // start no earlier than now.
  if (std::holds_alternative<WatchDone>(in) || std::holds_alternative<ConfirmDone>(in)) {
    const uint64_t first_start = window_ ? window_->first_start : clock_.now_ns();
    auto outs = keeper_.step(std::move(in));
    hand_over_losses(outs, first_start);
    act(outs);
    return;
  }
  feed(std::move(in));
}

void KeeperLoop::on_trial_done(TrialDone done) {
  // The open is answered whatever the outcome, so it no longer holds back done().
  pending_opens_.erase(done.open);
  if (auto* device = std::get_if<Device>(&done.outcome)) {
    // A second answer under the same number replaces the first. The old device has to be closed
    // and erased, because emplace leaves an existing entry as it is.
    if (auto kept = opened_trials_.find(done.open); kept != opened_trials_.end()) {
      host_->close_later(std::move(kept->second));
      opened_trials_.erase(kept);
    }
    // Stored before the feed, since a Swap or Close in the answer looks for the device here.
    opened_trials_.emplace(done.open, std::move(*device));
    feed(TrialOpened{done.open});
    return;
  }
  const auto& failure = std::get<TrialFailure>(done.outcome);
  if (!failure.hung) {
    feed(OpenFailed{done.open, false});
    return;
  }
  // The name has to be read before OpenFailed is fed, because the machine knows it only while the
  // request is unanswered. Without a name or a device id nothing is added to the list, but the
  // open still fails as stuck.
  if (auto name = keeper_.pending_name(done.open); name && failure.device_id) {
    util::log::warn(kLog, "recordings: trace mic trial stuck (open {})", done.open);
    stuck_devices_.push_back({*name, *failure.device_id});
  }
  feed(OpenFailed{done.open, true});
}

void KeeperLoop::on_inputs_changed() {
  if (keeper_.ended()) return;
  const uint64_t now = clock_.now_ns();
  // Holds back only while a lookup is unanswered, since an answer clears lookup_start_. After the
  // spacing has passed, a lookup that still has not answered no longer blocks a new one. The min()
  // makes the age 0 if the clock reads earlier than the start.
  if (lookup_start_ && now - std::min(now, *lookup_start_) < timing_.lookup_spacing_ns) {
    lookup_again_ = true;  // one more when this one answers
    return;
  }
  start_lookup();
}

void KeeperLoop::on_inputs_found(std::vector<model::InputRow> rows) {
  process_listing(std::move(rows));
  // Changes during a lookup are merged: five of them lead to one more lookup, not five.
  if (lookup_again_ && !keeper_.ended()) {
    lookup_again_ = false;
    start_lookup();
  } else {
    lookup_start_.reset();
  }
}

void KeeperLoop::start_lookup() {
  lookup_start_ = clock_.now_ns();
  // The thread gets its own copy of the ids, plus the host and a sender, and so touches none of
  // the loop's members. It is detached; its listing comes back as InputsFound, and a failed send
  // is ignored.
  std::vector<uint32_t> leave_out;
  for (const auto& d : stuck_devices_) leave_out.push_back(d.device_id);
  auto body = [host = host_, answers = own_, leave_out] {
    (void)answers.try_send(InputsFound{host->list_inputs(leave_out)});
  };
  // Without a thread no listing arrives; a later change starts another lookup.
  if (auto thread = util::spawn_named(kLookupThread, std::move(body))) thread->detach();
}

void KeeperLoop::process_listing(std::vector<model::InputRow> rows) {
  const auto has_row = [](const std::vector<model::InputRow>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](const model::InputRow& r) { return r.name == name; });
  };
  // A stuck device is not asked, so it keeps the row it had.
  const auto before = host_->input_table();
  for (const auto& stuck : stuck_devices_) {
    if (has_row(rows, stuck.name)) continue;
    auto old = std::find_if(before.begin(), before.end(), [&](const model::InputRow& r) { return r.name == stuck.name; });
    if (old != before.end()) rows.push_back(*old);
  }

  InputsListed listed;
  for (const auto& row : rows) {
    listed.listed.push_back(row.name);
    if (row.transport == model::InputTransport::Bluetooth) listed.bluetooth.push_back(row.name);
    // The first built-in row and the first default row win; Bluetooth names are all collected.
    if (!listed.built_in && row.transport == model::InputTransport::BuiltIn) listed.built_in = row.name;
    if (!listed.default_input && row.is_default) listed.default_input = row.name;
  }

  const uint64_t now = clock_.now_ns();
  // Decided before the loop fills the map. Inputs in the first listing may have been there for
  // long, so they get no time. Names are not removed here when an input leaves, so one that
  // returns keeps its first entry.
  const bool first_listing = first_seen_.empty();
  for (const auto& row : rows) {
    if (!first_seen_.contains(row.name)) first_seen_.emplace(row.name, first_listing ? std::nullopt : std::optional(now));
  }

  const auto& current = keeper_.current();
  const bool mic_listed = current && has_row(rows, current->name);
  const bool default_is_mic = current && listed.default_input == current->name;
  util::log::info(kLog, "recordings: trace mic lookup ({} inputs, recording mic listed {}, the default {})", rows.size(),
                  mic_listed, default_is_mic);

  // The new table has to be in place before the feed, because an Open in the answer finds its
  // device there by name.
  if (host_->replace_input_table(std::move(rows))) host_->tell_state();
  feed(std::move(listed));
}

// ---- outputs ----

void KeeperLoop::feed(In in) { act(keeper_.step(std::move(in))); }

void KeeperLoop::act(const std::vector<Out>& outs) {
  // Set when a swap is refused, so that the fallback cues later in the same batch do not announce
  // a switch that did not happen. Each batch starts afresh.
  leave_out_cues_ = false;
  for (const Out& out : outs) {
    std::visit(
        [this](const auto& o) {
          using O = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<O, Open>) {
            act_open(o);
          } else if constexpr (std::is_same_v<O, Listen>) {
            // Starts the time limit of the trial. Its end is fed as TrialExpired unless a Swap or
            // Close drops the timer first.
            trial_timers_.push_back({clock_.now_ns() + timing_.trial_window_ns, o.open});
          } else if constexpr (std::is_same_v<O, Swap>) {
            act_swap(o.open);
          } else if constexpr (std::is_same_v<O, Close>) {
            act_close(o.open);
          } else if constexpr (std::is_same_v<O, LossStands>) {
            act_loss_stands();
          } else if constexpr (std::is_same_v<O, FellBack>) {
            // The name is the one act_swap() kept, so this relies on the Swap being carried out
            // before the cue.
            if (!leave_out_cues_) host_->cue(kCueFallback, swapped_from_);
          } else if constexpr (std::is_same_v<O, FellBackAtStart>) {
            if (!leave_out_cues_) host_->cue(kCueFallbackAtStart, keeper_.given_up());
          } else if constexpr (std::is_same_v<O, NeverConnected>) {
            act_never_connected(o.name);
          } else if constexpr (std::is_same_v<O, PickFailed>) {
            host_->cue(kCuePickFailed, std::nullopt);
          } else if constexpr (std::is_same_v<O, Watch>) {
            act_watch(o.open);
          } else if constexpr (std::is_same_v<O, Confirm>) {
            act_confirm(o.open);
          } else if constexpr (std::is_same_v<O, Unwatch>) {
            window_.reset();
          }
          // Silent and StayedOnBuiltIn were handed over when their window finished.
        },
        out);
  }
}

std::optional<model::InputRow> KeeperLoop::row_named(const std::string& name) {
  for (auto& row : host_->input_table())
    if (row.name == name) return row;
  return std::nullopt;
}

void KeeperLoop::act_open(const Open& open) {
  auto row = row_named(open.name);
  if (!row) {
    // Nothing to open: the trial fails now, and its outputs come first.
    const bool cues_left_out = leave_out_cues_;
    act(keeper_.step(OpenFailed{open.open, false}));
    // The nested act() cleared the flag at its start. Putting it back lets a swap refused earlier
    // in the outer batch still hold back the cues that follow.
    leave_out_cues_ = cues_left_out;
    return;
  }
  util::log::info(kLog, "recordings: trace mic trial begun (open {}, {})", open.open, why_name(open.why));
  // Entered before the trial starts, so that done() counts the open until its answer is handled.
  pending_opens_[open.open] = row->device_id;
  if (!host_->begin_trial(open.open, *row, own_)) {
    // No trial thread: no answer will come for this open.
    pending_opens_.erase(open.open);
    (void)own_.try_send(In{OpenFailed{open.open, false}});
  }
}

void KeeperLoop::drop_timers(uint64_t open) {
  std::erase_if(trial_timers_, [&](const Timer& t) { return t.open == open; });
}

void KeeperLoop::act_swap(uint64_t open) {
  // An open that is swapped in must no longer expire as a trial.
  drop_timers(open);
  auto kept = opened_trials_.find(open);
  if (kept == opened_trials_.end()) return;
  Device device = std::move(kept->second);
  opened_trials_.erase(kept);
  SwapOutcome outcome = host_->swap_in(open, std::move(device));
  // A refusal hands the device back, and it is closed here, as it has already left opened_trials_.
  if (auto* refused = std::get_if<Refused>(&outcome)) {
    host_->close_later(std::move(refused->device));
    leave_out_cues_ = true;
    return;
  }
  auto& swapped = std::get<Swapped>(outcome);
  util::log::info(kLog, "recordings: trace mic swap (open {})", open);
  // The machine finished its whole step before act() began, so this is the microphone after the
  // step, not the one being replaced.
  const auto& current = keeper_.current();
  const std::optional<std::string> name = current ? std::optional(current->name) : std::nullopt;
  if (name && host_->tracing()) {
    if (auto row = row_named(*name); row && row->transport == model::InputTransport::Bluetooth)
      host_->trace_peaks_until(clock_.now_ns() + timing_.bluetooth_peak_trace_ns);
  }
  if (swapped.previous) host_->close_later(std::move(*swapped.previous));
  swapped_from_ = host_->set_mic_in_use(name);
  host_->clear_mic_given_up();
  // A loss noted for the replaced microphone is settled by the swap; kept, it would be reported by
  // a later LossStands.
  loss_reason_.reset();
  host_->tell_start(true);
  host_->tell_state();
}

void KeeperLoop::act_close(uint64_t open) {
  drop_timers(open);
  auto kept = opened_trials_.find(open);
  if (kept == opened_trials_.end()) return;  // still opening: closed when its answer comes
  util::log::info(kLog, "recordings: trace mic trial closed (open {})", open);
  host_->close_later(std::move(kept->second));
  opened_trials_.erase(kept);
}

void KeeperLoop::act_loss_stands() {
  host_->set_given_up_open(host_->current_mic_open());
  host_->set_ignored_open(std::nullopt);
  // Taking the reason out means that one loss is reported at most once.
  const auto reason = std::exchange(loss_reason_, std::nullopt);
  if (!reason) return;  // the loss handling already ended the stream
  util::log::warn(kLog, "recordings: trace mic no fallback ({})", lost_name(*reason));
  host_->lose_input_at(*reason, clock_.now_ns());
}

void KeeperLoop::act_never_connected(const std::optional<std::string>& name) {
  // A start still waiting fails with its own answer; no cue here.
  if (host_->tell_start(false)) return;
  // Marked before the cue, while the recording is ended only after the cue has been given.
  const bool ends = host_->mark_never_connected(clock_.now_ns());
  host_->cue(kCueNeverConnected, name);
  if (ends) host_->end_for_device_lost();
}

void KeeperLoop::act_watch(uint64_t open) {
  const uint64_t now = clock_.now_ns();
  uint64_t first_start = now;
  if (!window_ || window_->open != open) {
    util::log::info(kLog, "recordings: trace mic watch begun (open {}): the default input left it", open);
    if (host_->tracing()) host_->trace_peaks_until(now + timing_.watch_peak_trace_ns);
  } else {
    // A further window for the same open keeps the first beginning. With windows begun at 100 and
    // 110, a silence found in the second still counts from 100 unless sound was heard later.
    first_start = window_->first_start;
  }
  // Without the reset, sound from before this window would count in its peak and hide a silence.
  host_->reset_window_meters();
  window_ = Window{now + timing_.watch_window_ns, now, open, first_start, WindowKind::Watch, false, false,
                   ++window_generation_};
}

// Unlike a watch, a confirm always takes now as its first start, and it leaves the window meters
// alone because its result rests on when inputs were first seen, not on the peak.
void KeeperLoop::act_confirm(uint64_t open) {
  const uint64_t now = clock_.now_ns();
  util::log::info(kLog, "recordings: trace mic confirm begun (open {}): the default input moved to the built-in", open);
  if (host_->tracing()) host_->trace_peaks_until(now + timing_.watch_peak_trace_ns);
  window_ = Window{now + timing_.confirm_window_ns, now, open, now, WindowKind::Confirm, false, false,
                   ++window_generation_};
}

}  // namespace brindor::recordings::mic_keeper
