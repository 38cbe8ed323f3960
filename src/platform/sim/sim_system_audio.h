#pragma once
// The stand-in audio sources of a meeting. Tests script what each choice
// opens (its format and name), make the next open fail at a step, answer
// others_playing, and drive each opened source from their own thread as a
// device callback would: blocks with their stamps, a source that goes away,
// a close that fails. Every open is kept, so a test reaches a source after
// its owner dropped it (a block delivered then goes nowhere).
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/system_audio.h"

namespace brindor::platform::sim {

class SimSource {
 public:
  SimSource(SourceChoice choice, SourceFormat format, std::string name)
      : choice_(std::move(choice)), format_(format), name_(std::move(name)) {}

  // Hands one block to the callback when the source is started and not closed; answers whether it did.
  bool deliver(const CapturedBlock& block);
  // One buffer of interleaved floats (or 16/32-bit samples, by the format's kind).
  bool deliver_interleaved(const void* data, uint32_t bytes, std::optional<uint64_t> input_ns, uint64_t now_ns);
  void set_alive(std::optional<bool> alive);
  void fail_close(CloseStatus status);

  const SourceChoice& choice() const { return choice_; }
  SourceFormat format() const { return format_; }
  const std::string& name() const { return name_; }
  bool started() const;
  bool closed() const;
  std::optional<bool> alive() const;
  // How often the owner asked whether the source is alive: a test's sync point.
  size_t alive_asked() const;
  std::optional<bool> ask_alive();

  // Used by the handle the reader owns.
  std::expected<void, SourceError> start(BlockCallback callback);
  CloseStatus close();

 private:
  SourceChoice choice_;
  SourceFormat format_;
  std::string name_;
  mutable std::mutex mu_;  // held while a block is delivered: close waits for it
  BlockCallback callback_;
  bool started_ = false;
  bool closed_ = false;
  std::optional<bool> alive_ = true;
  size_t alive_asked_ = 0;
  CloseStatus close_status_;
  std::optional<SourceError> start_failure_;
  friend class SimSystemAudio;
};

class SimSystemAudio final : public SystemAudio {
 public:
  SimSystemAudio();

  // What a choice of this kind opens (NamedInput: by its name).
  void script_source(SourceChoice choice, SourceFormat format, std::string name);
  // Forgets what a choice opens: its open answers NoDevice.
  void remove_source(const SourceChoice& choice);
  // The next open fails with this error.
  void fail_next_open(SourceError error);
  // The next opened source fails to start with this error.
  void fail_next_start(SourceError error);
  void set_others_playing(Playing answer);

  std::vector<std::shared_ptr<SimSource>> opened() const;
  std::shared_ptr<SimSource> last_opened() const;
  size_t others_playing_asked() const;

  std::expected<std::unique_ptr<CaptureSource>, SourceError> open(const SourceChoice& choice) override;
  Playing others_playing() override;

 private:
  static std::string key_of(const SourceChoice& choice);
  mutable std::mutex mu_;
  std::map<std::string, std::pair<SourceFormat, std::string>> sources_;
  std::deque<SourceError> open_failures_;
  std::deque<SourceError> start_failures_;
  std::vector<std::shared_ptr<SimSource>> opened_;
  Playing playing_ = Playing::No;
  size_t asked_ = 0;
};

}  // namespace brindor::platform::sim
