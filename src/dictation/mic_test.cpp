/*
 * Records one short microphone take at a time and answers it as a WAV file or an error. record
 * drives the whole take on its caller's thread: begin claims the microphone, report_start settles
 * whether the capture may go on, the wait ends by stop, cancel or ceiling, and collect fetches the
 * audio. Other threads reach a running take through take_, guarded by mu_, and through the stop
 * slot, which has its own lock. Whoever removes take_ first decides the outcome, so a take is
 * either collected or cancelled, never both.
 */
#include "dictation/mic_test.h"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "audio/audio_controller.h"
#include "util/log.h"
#include "util/thread.h"

namespace brindor::dictation::mic_test {

namespace {

constexpr std::string_view kTarget = "brindor::dictation::mic_test";
constexpr uint32_t kRate = 16000;
constexpr size_t kLevelCapacity = 8;

// Writes the lowest byte first, as WAV needs, whatever the machine's byte order: 16000 is 0x3E80
// and becomes 80 3E 00 00. Returns the position after the field, so the calls chain.
uint8_t* put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
  return p;
}
uint8_t* put_u16(uint8_t* p, uint16_t v) {
  *p++ = static_cast<uint8_t>(v);
  *p++ = static_cast<uint8_t>(v >> 8);
  return p;
}
// The array type accepts only four-character literals; the fifth char is the terminator, which is
// not copied.
uint8_t* put_tag(uint8_t* p, const char (&tag)[5]) {
  std::memcpy(p, tag, 4);
  return p + 4;
}

}  // namespace

std::string_view kind_word(RecordError error) {
  switch (error) {
    case RecordError::Busy: return "busy";
    case RecordError::Microphone: return "microphone";
    case RecordError::Empty: return "empty";
    case RecordError::Cancelled: return "cancelled";
  }
  return "microphone";
}

std::string error_json(RecordError error) { return fmt::format(R"({{"kind":"{}"}})", kind_word(error)); }

std::vector<uint8_t> wav_file(std::span<const uint8_t> pcm) {
  constexpr size_t kHeader = 44;
  std::vector<uint8_t> out(kHeader + pcm.size());
  const auto data = static_cast<uint32_t>(pcm.size());
  uint8_t* p = out.data();
  p = put_tag(p, "RIFF");
  // The RIFF size leaves out the tag and the size field itself, so it is the 44-byte header less
  // 8, plus the samples.
  p = put_u32(p, 36 + data);
  p = put_tag(p, "WAVE");
  p = put_tag(p, "fmt ");
  p = put_u32(p, 16);
  p = put_u16(p, 1);  // PCM
  p = put_u16(p, 1);  // mono
  p = put_u32(p, kRate);
  // Bytes per second: 16000 samples of 2 bytes make 32000. The next two fields are the bytes per
  // sample frame and the bits per sample.
  p = put_u32(p, kRate * 2);
  p = put_u16(p, 2);
  p = put_u16(p, 16);
  p = put_tag(p, "data");
  p = put_u32(p, data);
  if (!pcm.empty()) std::memcpy(p, pcm.data(), pcm.size());
  return out;
}

std::string bytes_json(std::span<const uint8_t> bytes) {
  std::string out;
  // Sized for the worst case, three digits and a comma per byte plus the two brackets, so the raw
  // pointer cannot run past the end. The bytes 82 and 7 reserve 10 characters and use 6, "[82,7]";
  // the last resize cuts the rest.
  out.resize(2 + bytes.size() * 4);
  char* p = out.data();
  *p++ = '[';
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) *p++ = ',';
    const unsigned v = bytes[i];
    if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
    // The remainder keeps an inner zero: 205 gives 2, then 20 % 10 = 0, then 5.
    if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
  }
  *p++ = ']';
  out.resize(static_cast<size_t>(p - out.data()));
  return out;
}

std::string_view reason_word(StopReason reason) {
  switch (reason) {
    case StopReason::Stop: return "stop";
    case StopReason::Cancel: return "cancel";
    case StopReason::Ceiling: return "ceiling";
  }
  return "stop";
}

std::string stop_line(uint64_t id, StopReason reason, std::span<const uint8_t> pcm, std::string_view level_note) {
  // An odd trailing byte is not a whole sample and is ignored.
  const size_t samples = pcm.size() / 2;
  int loudest = 0;
  for (size_t i = 0; i < samples; ++i) {
    const auto s = static_cast<int16_t>(static_cast<uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
    // Widened to int first, because the magnitude of -32768 does not fit in 16 bits.
    loudest = std::max(loudest, std::abs(static_cast<int>(s)));
  }
  // Zero is handled apart, since its logarithm is minus infinity. A loudest sample of 16384 is
  // half of full scale and reads -6.0 dBFS.
  const std::string peak =
      loudest == 0 ? std::string("silent") : fmt::format("{:.1f} dBFS", 20.0 * std::log10(loudest / 32768.0));
  // At 16 samples per millisecond, 80000 samples are reported as 5000 ms.
  return fmt::format("mic test: take {} stopped by {} after {} ms, loudest sample {}, {}", id, reason_word(reason),
                     samples / 16, peak, level_note);
}

std::string refusal(core::state::RecorderState recorder, bool calibration, dictation::capture_owner::Owner owner, bool claim_refused) {
  if (!claim_refused) {
    if (recorder != core::state::RecorderState::Idle) return fmt::format("the recorder is {}", core::state::debug_name(recorder));
    if (calibration) return "a calibration is running";
  }
  if (auto name = dictation::capture_owner::owner_name(owner); !name.empty() && claim_refused) {
    return fmt::format("the microphone is held by {}", name);
  }
  return "the microphone was busy";
}

// ---- the stop slot ----

util::OneshotReceiver<bool> StopSlot::arm(uint64_t id) {
  auto [tx, rx] = util::make_oneshot<bool>();
  std::lock_guard lock(mu_);
  slot_.reset();
  slot_.emplace(id, std::move(tx));
  return std::move(rx);
}

// Compares the id, so a take that is finishing cannot drop the signal of a later one.
void StopSlot::clear(uint64_t id) {
  std::lock_guard lock(mu_);
  if (slot_ && slot_->first == id) slot_.reset();
}

void StopSlot::drop_signal() {
  std::lock_guard lock(mu_);
  slot_.reset();
}

bool StopSlot::stop() {
  std::optional<std::pair<uint64_t, util::OneshotSender<bool>>> taken;
  {
    std::lock_guard lock(mu_);
    // The sender is moved out under the lock and used after it, so a second stop finds the slot
    // empty and answers false.
    taken.swap(slot_);
  }
  return taken && taken->second.send(true);
}

// ---- the test ----

MicTest::MicTest(Deps deps) : deps_(std::move(deps)) {}

// Claims the microphone first and looks at the recorder and the calibration while holding it; a
// refusal gives the claim back. A missing recorder counts as idle and a missing calibration check
// as not running.
std::expected<uint64_t, RecordError> MicTest::begin(const std::string& window) {
  auto claim = dictation::capture_owner::claim(dictation::capture_owner::Owner::MicTest);
  std::string reason;
  if (!claim) {
    reason = refusal(core::state::RecorderState::Idle, false, dictation::capture_owner::current(), true);
  } else {
    const auto recorder = deps_.recorder ? deps_.recorder->recorder() : core::state::RecorderState::Idle;
    const bool calibration = deps_.calibration_active && deps_.calibration_active();
    if (recorder != core::state::RecorderState::Idle || calibration) {
      claim.reset();
      reason = refusal(recorder, calibration, dictation::capture_owner::current(), false);
    }
  }
  if (!reason.empty()) {
    util::log::info(kTarget, "mic test: refused, {}", reason);
    return std::unexpected(RecordError::Busy);
  }
  std::lock_guard lock(mu_);
  const uint64_t id = next_id_++;
  take_.emplace(Take{id, window, false, false, std::move(claim)});
  return id;
}

// Joins the start with a cancel that came while the capture was still starting, when mu_ was free.
// If the take is gone or marked, a capture that did start is cancelled here, because the canceller
// could not do it yet.
MicTest::Started MicTest::report_start(uint64_t id, bool capture_started) {
  std::lock_guard lock(mu_);
  const bool ours = take_ && take_->id == id;
  if (!ours || take_->cancel_requested) {
    if (capture_started) deps_.audio->cancel();
    if (ours) take_.reset();
    return Started::Cancelled;
  }
  if (!capture_started) {
    take_.reset();
    return Started::Failed;
  }
  take_->started = true;
  return Started::Go;
}

std::optional<dictation::capture_owner::Lease> MicTest::finish(uint64_t id) {
  std::lock_guard lock(mu_);
  if (!take_ || take_->id != id) return std::nullopt;
  std::optional<dictation::capture_owner::Lease> claim;
  if (take_->claim) claim.emplace(std::move(*take_->claim));
  take_.reset();
  // An empty claim is replaced by a free lease, so an empty answer means only that the take was
  // gone.
  if (!claim) claim.emplace(dictation::capture_owner::Owner::Free);
  return claim;
}

bool MicTest::cancel_locked(std::optional<std::string_view> window) {
  if (!take_ || (window && take_->window != *window)) return false;
  if (!take_->started) {
    // The capture is not confirmed yet, so only the wish is noted; report_start carries it out and
    // removes the take.
    take_->cancel_requested = true;
    return true;
  }
  deps_.audio->cancel();
  take_.reset();  // gives the microphone back
  return true;
}

util::JoinHandle MicTest::forward_levels(util::Receiver<float> levels, std::string window) {
  auto shared = std::make_shared<util::Receiver<float>>(std::move(levels));
  // The thread may outlive this take and this object: it holds its own copies.
  auto thread = util::spawn_named("mic-test-levels", [offer = deps_.offer_level, emit = deps_.emit_level, shared,
                                                      window = std::move(window)] {
    while (auto level = shared->recv()) {
      if (offer) offer(*level);
      if (emit) emit(window, *level);
    }
  });
  // Without the thread the take goes on without level events.
  if (!thread) return {};
  return std::move(*thread);
}

std::expected<std::vector<uint8_t>, RecordError> MicTest::record(const std::string& window) {
  auto id = begin(window);
  if (!id) return std::unexpected(id.error());
  // Armed before the capture starts, so a stop that arrives during the start finds a sender.
  auto stop_rx = stop_.arm(*id);
  auto [level_tx, level_rx] = util::make_bounded<float>(kLevelCapacity);
  auto handle = deps_.audio->start_async(std::move(level_tx), {}, nullptr);
  auto ack = std::move(handle).wait();
  if (!ack) util::log::warn(kTarget, "mic test: recording did not start: {}", ack.error().display());
  switch (report_start(*id, ack.has_value())) {
    case Started::Cancelled:
      stop_.clear(*id);
      return std::unexpected(RecordError::Cancelled);
    case Started::Failed:
      stop_.clear(*id);
      return std::unexpected(RecordError::Microphone);
    case Started::Go:
      break;
  }
  util::log::info(kTarget, "mic test: take {} started", *id);
  auto forwarder = forward_levels(std::move(level_rx), window);

  // A value means stop, a closed channel means the sender was dropped by a cancel, and any other
  // error is the ceiling running out.
  auto [signal, error] = stop_rx.wait_for(deps_.ceiling);
  const StopReason reason = signal ? StopReason::Stop
                            : error == util::RecvError::Closed ? StopReason::Cancel
                                                                : StopReason::Ceiling;
  stop_.clear(*id);
  auto answer = collect(*id, reason);
  // The capture has ended or been cancelled: the last levels are on their way.
  if (forwarder.joinable()) forwarder.join();
  return answer;
}

std::expected<std::vector<uint8_t>, RecordError> MicTest::collect(uint64_t id, StopReason reason) {
  auto claim = finish(id);
  // The take was removed by a cancel, which also ended the capture, so there is nothing to stop.
  if (!claim) return std::unexpected(RecordError::Cancelled);
  auto out = deps_.audio->stop();
  // Given back only after the capture has stopped, so the next owner does not meet a running one.
  claim.reset();
  if (!out) {
    util::log::warn(kTarget, "mic test: take could not be collected: {}", out.error().display());
    return std::unexpected(RecordError::Microphone);
  }
  // The stop lands a little after the ceiling; the answer never runs longer.
  const size_t most = static_cast<size_t>(deps_.ceiling.count()) * (kRate / 1000) * 2;
  if (out->pcm.size() > most) out->pcm.resize(most);
  const std::string note = deps_.level_note ? deps_.level_note() : std::string("input level unknown");
  util::log::info(kTarget, "{}", stop_line(id, reason, out->pcm, note));
  if (!out->pcm.empty()) return wav_file(out->pcm);
  // No samples because the stream died counts as a microphone error; a healthy stream with no
  // samples is an empty take.
  return std::unexpected(out->stream_death ? RecordError::Microphone : RecordError::Empty);
}

void MicTest::stop() { (void)stop_.stop(); }

void MicTest::cancel() {
  bool cancelled = false;
  {
    std::lock_guard lock(mu_);
    cancelled = cancel_locked(std::nullopt);
  }
  if (cancelled) util::log::info(kTarget, "mic test: take cancelled");
  // Dropped after the take is removed. The other way round, record could wake first, still find
  // the take and collect it as a finished recording.
  stop_.drop_signal();
}

void MicTest::window_gone(const std::string& window) {
  bool cancelled = false;
  {
    std::lock_guard lock(mu_);
    cancelled = cancel_locked(window);
  }
  // Another window's take must keep its stop signal, so it is dropped only when this window's own
  // take was cancelled.
  if (!cancelled) return;
  stop_.drop_signal();
  util::log::info(kTarget, "mic test: take cancelled, its window closed");
}

}  // namespace brindor::dictation::mic_test
