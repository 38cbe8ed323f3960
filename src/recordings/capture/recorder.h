#pragma once
// The one meeting recording that can run at a time: its start (checks, the
// folder and manifest, the streams), the delivery of what the session
// queued, and its end by the user, by a check or at quit.
#include <array>
#include <atomic>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "recordings/capture/devices.h"
#include "recordings/capture/session.h"
#include "recordings/encode/encode.h"
#include "recordings/events/once.h"
#include "recordings/model/manifest.h"
#include "util/channel.h"

namespace brindor::recordings::capture {

// 50,000,000 bytes of reserve and one minute of both streams.
inline constexpr uint64_t kStartNeedsBytes = 56'480'000;
inline constexpr size_t kMsgChannel = 64;

struct StopMsg {};
using Msg = std::variant<StopMsg>;

struct RecorderParts {
  std::filesystem::path store_root;
  std::string app_version;
  bool dev = false;
  std::shared_ptr<Devices> devices;
  std::shared_ptr<const encode::Encoder> encoder;
  // Takes the microphone for meetings; busy "dictation" or busy "microphone_owner".
  std::function<std::expected<void, RecError>()> hold;
  std::function<void()> release;
};

using Outcome = std::expected<model::RecordingSummary, RecError>;

struct Running {
  Running(std::string id, uint64_t start, Session s) : id(std::move(id)), start_ns(start), session(std::move(s)) {}
  const std::string id;
  const uint64_t start_ns;

  std::mutex session_mu;
  Session session;

  std::mutex sender_mu;
  std::shared_ptr<util::BoundedChannel<Msg>> sender;
  std::shared_ptr<util::BoundedChannel<Msg>> receiver;  // the keeper's end

  std::mutex handles_mu;
  std::array<std::shared_ptr<void>, 2> handles;

  std::mutex ended_mu;
  std::condition_variable ended_cv;
  std::optional<Outcome> ended;

  std::atomic<bool> ending{false};
  std::atomic<bool> waiting{false};

  std::mutex input_mu;
  std::optional<std::string> input_name;
};

class Recorder : public std::enable_shared_from_this<Recorder> {
 public:
  explicit Recorder(RecorderParts parts);

  std::expected<model::LiveState, RecError> start(model::LiveKind kind, bool voice, const std::string& created_at,
                                                  const std::string& title);
  Outcome finish(model::EndedReason why);
  // Closes the running recording without keeping its audio: the next launch keeps it.
  void finish_for_quit();

  std::expected<std::shared_ptr<Running>, RecError> current() const;
  std::optional<model::LiveState> live_state() const;
  model::LiveState state_of(Running& running) const;
  model::LiveState tell_state(Running& running) const;
  std::optional<std::string> recorded_input() const;
  std::optional<uint64_t> now_ms() const;
  // Runs the change under the session mutex, then delivers what it queued.
  void with_session(Running& running, const std::function<void(Session&)>& change) const;

  Devices& devices() const { return *parts_.devices; }
  const store::Store& store() const { return store_; }
  const encode::Encoder& encoder() const { return *parts_.encoder; }

 private:
  // The one seam the bounded opens replace.
  std::expected<void, RecError> open_stream(const std::shared_ptr<Running>& running, LiveStream stream);
  RecError start_failed(const std::shared_ptr<Running>& running, RecError error);
  void stop_keeper(Running& running) const;
  void close_handles(Running& running) const;
  void send(Running& running, std::vector<Signal> signals) const;
  std::optional<model::InputRow> wanted_input();

  RecorderParts parts_;
  store::Store store_;
  mutable std::mutex mu_;
  std::shared_ptr<Running> running_;
  std::mutex note_mu_;
  std::optional<NoteClip> last_note_;
};

// Posts to the recording's keeper; dropped once the recording ended or when full.
void post(Running& running, Msg msg);

inline events::Once<std::shared_ptr<Recorder>> RECORDER;

// Builds the recorder once; later calls change nothing.
void init(RecorderParts parts);
// At quit: closes the running recording for the next launch to keep.
void finish_for_quit();

}  // namespace brindor::recordings::capture
