#pragma once
// The application's long-dictation host: the pipeline's turns and held
// texts over the context's records, and everything the segment timer asks
// of the application (the clock and the runtime, the recorder's cut, the
// audio controller's probe and cut, the take's trace and front application,
// the data volume's free space, the prompt's events and the automatic stop).
//
// app::hosts::AppSegmentHost is the take's SegmentHost and the segment timer's dictation::long_recording::TimerHost; the wiring
// builds it over the context's SegmentTurns and HeldTranscripts, fixes their RecordingStores once the history
// is open, and attaches it to the take context.
#include <memory>

#include "dictation/long_recording.h"
#include "dictation/segment_timer.h"
#include "dictation/take_context.h"
#include "dictation/take_host.h"
#include "shell/app.h"

namespace brindor::history::disk_guard {
class FreeSpace;
}
namespace brindor::util {
class Runtime;
}

namespace brindor::app::hosts {

inline constexpr std::string_view kPromptEvent = "long_recording_prompt";
inline constexpr std::string_view kStoppedEvent = "long_recording_stopped";

class AppSegmentHost final : public dictation::SegmentHost,
                             public dictation::long_recording::TimerHost,
                             public std::enable_shared_from_this<AppSegmentHost> {
 public:
  struct Parts {
    std::shared_ptr<core::state::AppState> state;
    std::shared_ptr<audio::AudioController> audio;
    std::shared_ptr<util::Runtime> runtime;
    std::shared_ptr<dictation::long_recording::SegmentTurns> turns;
    std::shared_ptr<dictation::long_recording::HeldTranscripts> held;
    std::shared_ptr<const history::disk_guard::FreeSpace> volume;  // none: the disk room is unknown
    dictation::long_recording::Durations durations;
    const util::Clock* clock = nullptr;  // the recorder's clock; the system's when none
  };
  explicit AppSegmentHost(Parts parts);

  // The take context this host serves, once it is built.
  void attach(const shell::AppHandle& app, const std::shared_ptr<dictation::TakeContext>& takes);

  // The pipeline's seam.
  std::shared_ptr<void> wait_turn(const std::string& recording_id, uint64_t segment, bool final) override;
  std::vector<std::string> take_held(const std::string& recording_id) override;
  void hold(const std::string& recording_id, uint64_t segment, const std::string& text) override;
  bool settle_held(const shell::AppHandle& app, const std::string& session_id, dictation::ClipTrace& trace,
                   const std::vector<std::string>& held) override;
  std::string join(const std::vector<std::string>& held, const std::string& own) override;
  size_t discard_held(const std::string& session_id) override;
  void schedule_timer(const shell::AppHandle& app, const std::string& session_id) override;
  void emit_cancel_reply(const shell::AppHandle& app, const std::string& session_id) override;

  // The timer's.
  const util::Clock& clock() const override { return *parts_.clock; }
  dictation::long_recording::Durations durations() const override { return parts_.durations; }
  core::state::AppState& recorder() override { return *parts_.state; }
  void run_at(util::Instant when, std::function<void()> job) override;
  bool run_blocking(std::function<void()> job) override;
  void abandon_cut(dictation::long_recording::CutClaim claim, std::string_view outcome) override;
  void emit_prompt(const dictation::long_recording::LongRecordingPrompt& prompt) override;
  void emit_stopped(const dictation::long_recording::LongRecordingStopped& stopped) override;
  void spawn_cut_pipeline(dictation::long_recording::CutSegment segment) override;
  dictation::long_recording::CutClaim claim_cut(const std::string& recording_id, uint32_t segment) override;
  audio::CutHandle request_cut() override;
  std::optional<std::chrono::milliseconds> disk_room() override;
  std::optional<audio::PauseProbe> probe_pause() override;
  bool stop_segment(const std::string& recording_id, uint32_t segment) override;
  void skip_turn(const std::string& recording_id, uint32_t segment) override;

 private:
  Parts parts_;
  shell::WeakAppHandle app_;
  std::weak_ptr<dictation::TakeContext> takes_;
};

}  // namespace brindor::app::hosts
