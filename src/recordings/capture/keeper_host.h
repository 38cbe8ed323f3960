#pragma once
// The running recording as its microphone keeper sees it: the channel's
// ends, trial opens and closes, the input table, the swap, the meters and the
// loss hand-over, all over the recorder and the recording's `Running`. The
// keeper thread holds it, so the recording lives until the keeper ends.
#include <memory>

#include "recordings/capture/recorder.h"
#include "recordings/mic_keeper/host.h"

namespace brindor::recordings::capture {

class KeeperHost final : public mic_keeper::Host {
 public:
  KeeperHost(std::shared_ptr<Recorder> recorder, std::shared_ptr<Running> running)
      : recorder_(std::move(recorder)), running_(std::move(running)) {}

  std::optional<mic_keeper::Receiver> take_receiver() override;
  std::optional<mic_keeper::Sender> clone_sender() override;
  void drop_sender() override;

  std::vector<model::InputRow> list_inputs(const std::vector<uint32_t>& leave_out) override;
  bool begin_trial(uint64_t open, const model::InputRow& row, mic_keeper::Sender answers) override;
  void close_later(mic_keeper::Device device) override;

  std::vector<model::InputRow> input_table() override;
  bool replace_input_table(std::vector<model::InputRow> rows) override;
  mic_keeper::SwapOutcome swap_in(uint64_t open, mic_keeper::Device device) override;
  std::optional<std::string> set_mic_in_use(std::optional<std::string> name) override;
  void clear_mic_given_up() override;
  uint64_t current_mic_open() override;
  void set_given_up_open(std::optional<uint64_t> open) override;
  void set_ignored_open(std::optional<uint64_t> open) override;
  mic_keeper::WindowMeters meters() override;
  void reset_window_meters() override;
  void trace_peaks_until(uint64_t ns) override;
  bool tracing() override;
  void dev_trace(std::string_view line) override;

  bool tell_start(bool connected) override;
  void tell_state() override;
  void lose_mic_from(uint64_t open, Lost reason, bool record, uint64_t at_ns) override;
  void lose_input_at(Lost reason, uint64_t at_ns) override;
  bool mark_never_connected(uint64_t now_ns) override;
  void end_for_device_lost() override;
  void cue(std::string_view kind, std::optional<std::string> device) override;

 private:
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<Running> running_;
};

}  // namespace brindor::recordings::capture
