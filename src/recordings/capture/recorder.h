#pragma once
// The one meeting recording that can run at a time: its start (checks, the
// folder and manifest, the streams), the delivery of what the session
// queued, and its end by the user, by a check or at quit.
//
// Recorder (RECORDER, built by capture::init from app/meeting_capture.cpp at launch) starts, finishes (one
// outcome for every stop, kept through encode::keep_recording) and closes at quit, mutes, asks for the system
// audio and cuts voice notes (capture::note_begin/note_mic/note_end; the last note is kept for one hand-out
// after a stop). Each open gets fresh callbacks (Recorder::mic_callbacks, system_callbacks) behind the
// Device's armed flag; the microphone set keeps the keeper's meters on Running and drops audio of any open
// that is not the current microphone. The keeper's entry points are Recorder::trial_open ("recordings-trial",
// answered by TrialDone on the recording's channel), close_later and the Msg types of messages.h.
//
// Recorder::install_checks keeps the route watch and the "recordings-tick" ticker in the recording's Handles:
// the route callback adds a span and saves; Session::tick does its steps under the session mutex and the
// recorder then finishes on the tick's thread or runs the other-app check (others_ask_due,
// Devices::others_playing outside the mutex, others_judge, a rebuild on "recordings-rebuild":
// Recorder::rebuild under the rebuild mutex closes the tap aside and opens it at most twice, else loses
// Output). Losses: lose_mic_from (the keeper is asked only while it runs and the built-in microphone can
// help), lose_at (the end rule: every lane that opened is gone; the cues
// "meeting_mic_ended"/"meeting_mic_lost"; finish on "recordings-end"), Session::mark_lost_from and
// given_up_at_start. The other-app limits and the tick period are Limits fields.
//
// Recorder::spawn_keeper starts the keeper (capture/keeper_host) after the streams opened
// (RecorderParts::spawn_keeper replaces it in tests that read the channel themselves); an in_person start
// whose microphone was late waits up to 24 s on the Running's start handshake, and the stop is the keeper's
// End, sent outside the sender mutex (an unread receiver is dropped first); the channel grows, so no message
// waits for room or is refused for it. capture::Msg is mic_keeper::Msg and capture::Device is mic_keeper::Device.
#include <array>
#include <atomic>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "recordings/capture/devices.h"
#include "recordings/capture/messages.h"
#include "recordings/capture/opens.h"
#include "recordings/capture/session.h"
#include "recordings/encode/encode.h"
#include "recordings/events/once.h"
#include "recordings/mic_keeper/host.h"
#include "recordings/mic_keeper/keeper_loop.h"
#include "recordings/model/manifest.h"
#include "util/channel.h"

namespace brindor::recordings::capture {

// 50,000,000 bytes of reserve and one minute of both streams.
inline constexpr uint64_t kStartNeedsBytes = 56'480'000;

struct RecorderParts {
  std::filesystem::path store_root;
  std::string app_version;
  bool dev = false;
  std::shared_ptr<Devices> devices;
  std::shared_ptr<const encode::Encoder> encoder;
  // Takes the microphone for meetings; busy "dictation" or busy "microphone_owner".
  std::function<std::expected<void, RecError>()> hold;
  std::function<void()> release;
  // True while no dictation take listens or transcribes (and once the application is up).
  std::function<bool()> dictation_idle;
  // The developer audio trace: whether it is on, and where its lines go.
  std::function<bool()> trace_on;
  std::function<void(std::string_view)> trace_line;
  Limits limits;
  mic_keeper::Timing keeper_timing;
  // Starts the recording's keeper thread over its host; empty: the real one.
  // False when no thread started.
  std::function<bool(std::shared_ptr<mic_keeper::Host>)> spawn_keeper;
  // Runs a finish the recorder starts by itself (a loss, the keeper); empty:
  // on the thread "recordings-end". Tests run it in place to fix the order.
  std::function<void(std::function<void()>)> run_end;
};

using Outcome = std::expected<model::RecordingSummary, RecError>;

struct Running {
  Running(std::string id, uint64_t start, Session s) : id(std::move(id)), start_ns(start), session(std::move(s)) {}
  const std::string id;
  const uint64_t start_ns;

  std::mutex session_mu;
  Session session;

  std::mutex sender_mu;
  std::optional<mic_keeper::Sender> sender;
  std::optional<mic_keeper::Receiver> receiver;  // the keeper's end, until its thread takes it

  std::mutex handles_mu;
  Handles handles;
  bool mic_for_note_only = false;  // under handles_mu
  std::mutex note_mic_mu;
  std::array<std::mutex, 2> mute_mu;

  // Open numbers start at 1; 0 names no open.
  uint64_t next_open() { return open_counter.fetch_add(1) + 1; }
  std::atomic<uint64_t> open_counter{0};
  std::atomic<uint64_t> current_mic{0};
  // The meters the keeper reads: loudest sample, block count, end of the last block with sound.
  std::atomic<uint32_t> loudest{0};
  std::atomic<uint64_t> mic_blocks{0};
  std::atomic<uint64_t> last_sound_ns{0};
  std::atomic<uint64_t> peak_trace_end{0};
  // Audio of the ignored open is not recorded; the gated one only from its first block with sound.
  std::atomic<uint64_t> ignored_open{0};
  std::atomic<uint64_t> gated_open{0};
  std::atomic<bool> mic_given_up{false};
  std::atomic<bool> fallback_expected{false};
  std::atomic<bool> keeper_running{false};
  std::mutex given_up_open_mu;
  std::optional<uint64_t> given_up_open;
  // The checks: the other-app line once, the rebuilds ordered and those whose thread did not start.
  std::atomic<bool> others_unknown_logged{false};
  std::atomic<int> rebuilds_pending{0};
  std::atomic<int> rebuild_starts_failed{0};
  std::mutex rebuild_mu;
  std::atomic<int> hanging_trials{0};
  std::mutex listing_mu;
  std::vector<model::InputRow> last_listing;
  std::mutex given_up_mu;
  std::optional<std::string> given_up_name;

  std::mutex ended_mu;
  std::condition_variable ended_cv;
  std::optional<Outcome> ended;

  std::atomic<bool> ending{false};
  std::atomic<bool> waiting{false};
  // The keeper's answer to a start that waits for its microphone.
  enum class StartAnswer { Unknown, NeverConnected, Connected };
  std::mutex start_mu;
  std::condition_variable start_cv;
  StartAnswer start_answer = StartAnswer::Unknown;
  std::atomic<bool> fallback_mic{false};

  std::mutex input_mu;
  std::optional<std::string> input_name;
  // The input last asked for: set by every pick, never cleared while the recording runs.
  std::mutex wanted_mu;
  std::optional<std::string> wanted_input;
};

// One keeper trial: open that input under the trial's own open number and,
// when it listens, report its first non-zero sample with `SoundSeen`.
struct Trial {
  uint64_t open = 0;
  model::InputRow row;
  bool listen = false;
};

// An open without a stream means the recording started ending meanwhile.
using Reopened = std::expected<std::optional<Opened>, OpenError>;
using SinkFactory = std::function<Sinks()>;

class Recorder : public std::enable_shared_from_this<Recorder> {
 public:
  explicit Recorder(RecorderParts parts);

  std::expected<model::LiveState, RecError> start(model::LiveKind kind, bool voice, const std::string& created_at,
                                                  const std::string& title);
  Outcome finish(model::EndedReason why);
  // Closes the running recording without keeping its audio: the next launch keeps it.
  void finish_for_quit();

  // Mutes or unmutes one stream; unmuting a stream not open yet opens it.
  std::expected<model::LiveState, RecError> set_muted(LiveStream stream, bool muted);
  // Opens the system audio once and closes it: "passed" or "refused".
  std::expected<std::string, RecError> ask_system_audio();

  std::expected<void, RecError> note_begin(const std::string& bookmark_id);
  std::expected<void, RecError> note_mic();
  std::expected<NoteClip, RecError> note_end();

  // Device work (the keeper drives the trial opens and closes its devices with close_later).
  std::expected<void, RecError> open_stream(const std::shared_ptr<Running>& running, LiveStream stream);
  std::expected<Device, RecError> open_device(const std::shared_ptr<Running>& running, LiveStream stream,
                                              bool second_tap, bool fallback);
  Reopened open_with_reopen(LiveStream stream, std::optional<model::InputRow> target, const SinkFactory& factory,
                            const std::function<bool()>& still_wanted, bool second_tap, bool bounded,
                            LateCallback late);
  std::expected<Opened, OpenError> open_bounded(const OpenRequest& request, Sinks sinks, LateCallback late);
  // Starts "recordings-trial"; its `TrialDone` arrives on the recording's channel.
  // False when that thread could not start. Its answers go out on `answers`.
  bool trial_open(const std::shared_ptr<Running>& running, Trial trial, mic_keeper::Sender answers);
  // With a sender, the first non-zero sample is told on it as SoundSeen, once.
  Sinks mic_callbacks(const std::shared_ptr<Running>& running, uint64_t open, Armed armed,
                      std::optional<mic_keeper::Sender> sound_seen);
  Sinks system_callbacks(const std::shared_ptr<Running>& running, Armed armed);

  // The route watcher and the check ticker of the recording, kept in its handles.
  void install_checks(const std::shared_ptr<Running>& running);
  void route_changed(Running& running, model::OutputRoute route);
  // One check; ends the recording on this thread when a check says so.
  void tick(const std::shared_ptr<Running>& running);
  // A microphone open stopped: the keeper is asked for a fallback when one
  // can help, else the stream is lost. `record` lets the loss point go back to `at_ns`.
  void lose_mic_from(Running& running, uint64_t open, Lost why, bool record, uint64_t at_ns);
  // A stream is lost for good; ends the recording on "recordings-end" when nothing is left.
  void lose_at(Running& running, LiveStream stream, Lost why, uint64_t at_ns);
  // Closes and reopens the system-audio tap (twice at most), one rebuild at a time.
  void rebuild(const std::shared_ptr<Running>& running);
  void tell_never_connected(Running& running) const;
  // Starts "recordings-mic" over the recording's receiving end.
  void spawn_keeper(const std::shared_ptr<Running>& running);
  // Answers a start waiting for the microphone; true when one was waiting.
  bool tell_start(Running& running, bool connected) const;
  // Finishes with device_lost on "recordings-end".
  void end_on_thread(model::EndedReason why);
  bool tracing() const { return parts_.trace_on && parts_.trace_on(); }
  void dev_trace(std::string_view line) const {
    if (parts_.trace_line) parts_.trace_line(line);
  }

  std::expected<std::shared_ptr<Running>, RecError> current() const;
  std::optional<model::LiveState> live_state() const;
  model::LiveState state_of(Running& running) const;
  model::LiveState tell_state(Running& running) const;
  std::optional<std::string> recorded_input() const;
  std::optional<uint64_t> now_ms() const;
  // Runs the change under the session mutex, then delivers what it queued.
  void with_session(Running& running, const std::function<void(Session&)>& change) const;

  Devices& devices() const { return *parts_.devices; }
  const Limits& limits() const { return parts_.limits; }
  const store::Store& store() const { return store_; }
  const encode::Encoder& encoder() const { return *parts_.encoder; }

 private:
  RecError start_failed(const std::shared_ptr<Running>& running, RecError error);
  void stop_keeper(Running& running) const;
  void close_handles(Running& running) const;
  void send(Running& running, std::vector<Signal> signals) const;
  std::optional<model::InputRow> resolve_row(const std::vector<model::InputRow>& rows);
  void give_up_late(Running& running, const std::vector<LiveStream>& late);
  void others_check(const std::shared_ptr<Running>& running);
  // Until the keeper answers, the recording ends or the limit passes; true when connected.
  bool wait_for_microphone(Running& running) const;
  void start_rebuild(const std::shared_ptr<Running>& running);
  void give_up_mic(Running& running, const std::vector<model::InputRow>& rows,
                   const std::optional<model::InputRow>& row, bool fallback);

  RecorderParts parts_;
  store::Store store_;
  mutable std::mutex mu_;
  std::shared_ptr<Running> running_;
  std::mutex note_mu_;
  std::optional<NoteClip> last_note_;
  std::shared_ptr<OpenSlot> slot_ = std::make_shared<OpenSlot>();
  std::atomic<bool> asking_{false};
};

// Posts to the recording's keeper; never waits, and drops only once the
// recording's end took the sender. The channel grows: its senders are
// threads of their own (drain, trial, open, keeper), never a device callback.
void post(Running& running, Msg msg);
// As post; `msg` is left with the caller when it was not sent.
bool post_keep(Running& running, Msg& msg);

inline events::Once<std::shared_ptr<Recorder>> RECORDER;

// Builds the recorder once; later calls change nothing.
void init(RecorderParts parts);
// At quit: closes the running recording for the next launch to keep.
void finish_for_quit();

// The voice notes of the running recording; not_built "capture" without a recorder.
std::expected<void, RecError> note_begin(const std::string& bookmark_id);
std::expected<void, RecError> note_mic();
// Cuts the running note, or hands out the one the last recording's end cut.
std::expected<NoteClip, RecError> note_end();

}  // namespace brindor::recordings::capture
