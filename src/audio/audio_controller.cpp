/*
 * Turns calls from any thread into commands on one queue and hands the answers back over one-shot
 * channels. Start, stop, probe and cut carry a reply sender into the queue, while cancel and
 * shutdown carry none. A start or a cut returns a handle to wait on later; stop and probe wait
 * inside the call. The queue and its two closing flags share one mutex, so a command is either
 * queued or handed back, and a handed-back command that expects a reply becomes an error instead
 * of an endless wait. The preferred device and the last capture format have mutexes of their own.
 */
#include "audio/audio_controller.h"

#include "audio/audio_thread.h"
#include "audio/resample.h"
#include "util/fatal.h"
#include "util/thread.h"

namespace brindor::audio {

namespace {

constexpr std::string_view kThreadName = "merlow-audio";
constexpr std::string_view kSpawnFailed = "spawn audio thread";
constexpr std::string_view kThreadGone = "audio thread is gone";
constexpr std::string_view kDroppedAck = "audio thread dropped ack";
constexpr std::string_view kDroppedProbeAck = "audio thread dropped probe ack";
constexpr std::string_view kDroppedCutAck = "audio thread dropped cut ack";

ClientError audio_error(std::string_view text) { return ClientError::audio(std::string(text)); }

}  // namespace

LastCaptureFormat LAST_CAPTURE_FORMAT;

std::optional<CaptureFormat> last_capture_format() {
  std::lock_guard lock(LAST_CAPTURE_FORMAT.mu);
  return LAST_CAPTURE_FORMAT.value;
}

void record_capture_format(CaptureFormat format) {
  std::lock_guard lock(LAST_CAPTURE_FORMAT.mu);
  LAST_CAPTURE_FORMAT.value = std::move(format);
}

util::OrderedJson CaptureFormat::to_json() const {
  util::OrderedJson j = util::OrderedJson::object();
  j["device"] = device;
  j["sample_rate"] = sample_rate;
  j["channels"] = channels;
  j["sample_format"] = sample_format;
  return j;
}

// ---- CommandChannel ----

std::optional<AudioCommand> CommandChannel::send(AudioCommand command) {
  {
    std::lock_guard lock(mu_);
    // Either closed end refuses the command. It goes back whole, with its reply senders, so the
    // caller can still answer whoever waits on them.
    if (receiver_gone_ || senders_gone_) return command;
    queue_.push_back(std::move(command));
  }
  ready_.notify_one();
  return std::nullopt;
}

std::optional<AudioCommand> CommandChannel::recv(std::optional<std::chrono::milliseconds> wait) {
  std::unique_lock lock(mu_);
  // The closing flags belong to the condition: a receiver waiting without a limit must wake when
  // an end closes, and with the queue alone it would go back to sleep.
  auto ready = [&] { return !queue_.empty() || senders_gone_ || receiver_gone_; };
  if (wait) ready_.wait_for(lock, *wait, ready);
  else ready_.wait(lock, ready);
  // The queue decides, not the flags, so commands queued before close_senders() are still
  // delivered. Nothing is returned once they are drained or the wait ran out.
  if (queue_.empty()) return std::nullopt;
  AudioCommand command = std::move(queue_.front());
  queue_.pop_front();
  return command;
}

bool CommandChannel::done() const {
  std::lock_guard lock(mu_);
  return queue_.empty() && (senders_gone_ || receiver_gone_);
}

void CommandChannel::close_receiver() {
  std::deque<AudioCommand> dropped;
  {
    std::lock_guard lock(mu_);
    receiver_gone_ = true;
    dropped.swap(queue_);
  }
  ready_.notify_all();
  // The dropped commands' reply channels close here, outside the lock.
}

void CommandChannel::close_senders() {
  {
    std::lock_guard lock(mu_);
    senders_gone_ = true;
  }
  ready_.notify_all();
}

// ---- handles ----

Ack StartHandle::wait() && {
  auto ack_value = ack.wait();
  if (!ack_value) return std::unexpected(audio_error(kDroppedAck));
  return std::move(*ack_value);
}

std::expected<CutHead, ClientError> CutHandle::wait() && {
  auto head = reply.wait();
  if (!head) return std::unexpected(audio_error(kDroppedCutAck));
  return std::move(*head);
}

// Consumes the chunks and leaves take_samples unset. The samples count stays at the device rate
// over all channels: one second of 48 kHz stereo counts 96000 there, but becomes about 16000
// samples in pcm.
std::expected<CaptureOutput, ClientError> CutHead::into_output() && {
  auto mono = streaming_downmix_resample(std::move(chunks), channels, rate);
  if (!mono) return std::unexpected(mono.error());
  CaptureOutput out;
  out.pcm = f32_to_pcm16_le(*mono);
  out.peak = pcm16_peak(out.pcm);
  out.device = std::move(device);
  out.fallback_from = std::move(fallback_from);
  out.samples = head_samples;
  return out;
}

// ---- AudioController ----

AudioController::AudioController(std::shared_ptr<CommandChannel> channel,
                                 std::function<void(const std::string&)> trace_pick)
    : channel_(std::move(channel)), trace_pick_(std::move(trace_pick)) {}

std::shared_ptr<AudioController> AudioController::spawn(platform::AudioHost& host, CaptureHooks hooks) {
  auto channel = std::make_shared<CommandChannel>();
  // Copied before the hooks move into the thread, because the controller calls it too.
  auto trace_pick = hooks.trace_pick;
  auto thread = util::spawn_named(std::string(kThreadName), [&host, hooks = std::move(hooks), channel]() mutable {
    audio_thread_main(host, std::move(hooks), channel);
  });
  if (!thread) util::fatal(kSpawnFailed);
  thread->detach();
  return std::shared_ptr<AudioController>(new AudioController(std::move(channel), std::move(trace_pick)));
}

// Shutdown must be queued before the senders close, because send() refuses afterwards. Nothing
// waits here: the thread keeps its own reference to the channel and may still be ending a capture
// when the destructor returns.
AudioController::~AudioController() {
  channel_->send(AudioCommand{AudioCommand::Shutdown{}});
  channel_->close_senders();
}

void AudioController::set_preferred_device(std::string name) {
  // Called before the lock is taken, so a hook that reads preferred_device() does not deadlock on
  // preferred_mu_.
  if (trace_pick_) trace_pick_(name);
  std::lock_guard lock(preferred_mu_);
  preferred_ = std::move(name);
}

std::string AudioController::preferred_device() const {
  std::lock_guard lock(preferred_mu_);
  return preferred_;
}

StartHandle AudioController::start_async(LevelSender level, SilentSender silent, std::shared_ptr<MirrorStart> mirror) {
  auto [ack_tx, ack_rx] = util::make_oneshot<Ack>();
  auto [transport_tx, transport_rx] = util::make_oneshot<audio::mic_rule::Transport>();
  AudioCommand command{AudioCommand::Start{std::move(transport_tx), std::move(ack_tx), std::move(level),
                                           std::move(silent), preferred_device(), std::move(mirror)}};
  // A refused start is answered through its own ack sender, so StartHandle::wait() reports that
  // the thread is gone rather than a dropped ack. The transport sender goes away with the command,
  // which releases a waiter on it without a value.
  if (auto back = channel_->send(std::move(command))) {
    std::get<AudioCommand::Start>(back->body).ack.send(std::unexpected(audio_error(kThreadGone)));
  }
  return StartHandle{std::move(ack_rx), std::move(transport_rx)};
}

std::expected<CaptureOutput, ClientError> AudioController::stop() {
  auto [tx, rx] = util::make_oneshot<std::expected<CaptureOutput, ClientError>>();
  if (channel_->send(AudioCommand{AudioCommand::Stop{std::move(tx)}})) return std::unexpected(audio_error(kThreadGone));
  auto out = rx.wait();
  if (!out) return std::unexpected(audio_error(kDroppedAck));
  return std::move(*out);
}

// The result of send() is ignored: once the thread has ended, its capture has ended too, and there
// is nothing left to cancel.
void AudioController::cancel() { channel_->send(AudioCommand{AudioCommand::Cancel{}}); }

std::expected<PauseProbe, ClientError> AudioController::probe_pause() {
  auto [tx, rx] = util::make_oneshot<std::expected<PauseProbe, ClientError>>();
  if (channel_->send(AudioCommand{AudioCommand::Probe{std::move(tx)}})) return std::unexpected(audio_error(kThreadGone));
  auto out = rx.wait();
  if (!out) return std::unexpected(audio_error(kDroppedProbeAck));
  return std::move(*out);
}

CutHandle AudioController::request_cut() {
  auto [tx, rx] = util::make_oneshot<std::expected<CutHead, ClientError>>();
  if (auto back = channel_->send(AudioCommand{AudioCommand::Cut{std::move(tx)}})) {
    std::get<AudioCommand::Cut>(back->body).reply.send(std::unexpected(audio_error(kThreadGone)));
  }
  return CutHandle{std::move(rx)};
}

}  // namespace brindor::audio
