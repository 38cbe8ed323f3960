#pragma once
// What the silence watch tells about a device capture, and the listener that
// turns it into log lines and microphone cues ("mic-rule-notices").
//
// The watch sends from the device callback with a non-blocking try; a full
// channel drops the notice and the take goes on. The cues themselves belong
// to the dictation side and come in as hooks.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "audio/capture_buf.h"
#include "audio/mic_rule.h"
#include "util/channel.h"
#include "util/thread.h"

namespace brindor::audio::mic_rule {

inline constexpr uint64_t kWaitingAfterMs = 400;
inline constexpr uint64_t kBuiltInSilentMs = 1000;
inline constexpr uint64_t kOtherSilentMs = 10000;
inline constexpr size_t kNoticeSlots = 8;

using Facts = std::shared_ptr<const audio::CaptureFacts>;

struct Waiting {
  Facts facts;
};
struct Silent {
  Facts facts;
};
struct Sound {
  uint64_t after_ms = 0;
  bool waiting_shown = false;  // a waiting cue was up when the sound came
  Facts facts;
};
using Notice = std::variant<Waiting, Silent, Sound>;
using NoticeSender = util::Sender<Notice>;

struct NoticeCues {
  // A built-in or other device gave no sound in its first 400 ms.
  std::function<void(Transport)> waiting;
  // Sound came while the waiting cue was up.
  std::function<void()> waiting_done;
  // The limit passed without sound: the take stops, and the waiting mark goes.
  std::function<void()> silent;
};

// The channel (of 8) and its thread. Notices that arrive before start() wait
// in the channel; the destructor closes it and ends the thread.
class NoticeListener {
 public:
  NoticeListener();
  ~NoticeListener();
  NoticeListener(const NoticeListener&) = delete;
  NoticeListener& operator=(const NoticeListener&) = delete;

  NoticeSender sender() const { return sender_; }
  // Starts the thread once; a second call does nothing.
  void start(NoticeCues cues);

 private:
  void handle(const Notice& notice) const;

  std::shared_ptr<util::BoundedChannel<Notice>> chan_;
  NoticeSender sender_;
  NoticeCues cues_;
  std::mutex mu_;
  std::optional<util::JoinHandle> thread_;
};

}  // namespace brindor::audio::mic_rule
