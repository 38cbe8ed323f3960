/*
 * A mirror for takes that run without a copy on disk, built as the same chain a real one uses: the
 * start makes a handle, the handle owns one feed, and finishing gives an empty result. Only the
 * session name travels down the chain.
 */
#include "audio/mirror_port.h"

namespace brindor::audio {

namespace {

class DiscardingFeed final : public MirrorFeed {
 public:
  explicit DiscardingFeed(std::string session) : session_(std::move(session)) {}
  // The empty optional means "queued", so a caller never gets a chunk back to pass to finish.
  std::optional<MirrorChunk> try_push(MirrorChunk) override { return std::nullopt; }
  std::optional<std::string> send_samples(MirrorChunk, std::chrono::milliseconds) override { return std::nullopt; }
  std::optional<std::string> send_boundary(uint64_t, std::chrono::milliseconds) override { return std::nullopt; }
  void note_dropped(uint64_t, uint64_t, std::string_view) override {}
  std::string session() const override { return session_; }

 private:
  std::string session_;
};

class DiscardingHandle final : public MirrorHandle {
 public:
  explicit DiscardingHandle(std::string session) : feed_(std::make_shared<DiscardingFeed>(std::move(session))) {}
  // Shared ownership lets the capture buffer's feed outlive the handle.
  std::shared_ptr<MirrorFeed> feed() override { return feed_; }
  std::unique_ptr<FinishedMirror> finish(std::vector<MirrorChunk>, MirrorEnd) override {
    return std::make_unique<FinishedMirror>();
  }

 private:
  std::shared_ptr<DiscardingFeed> feed_;
};

class DiscardingStart final : public MirrorStart {
 public:
  explicit DiscardingStart(std::string session) : session_(std::move(session)) {}
  // Cannot fail. The pull callback is dropped uncalled, so this mirror never takes the capture
  // buffer's lock.
  std::expected<std::unique_ptr<MirrorHandle>, std::string> begin(std::optional<std::string>, uint32_t, uint16_t,
                                                                  MirrorPull) override {
    return std::make_unique<DiscardingHandle>(session_);
  }

 private:
  std::string session_;
};

}  // namespace

std::shared_ptr<MirrorStart> discarding_mirror(std::string recording_id) {
  return std::make_shared<DiscardingStart>(std::move(recording_id));
}

}  // namespace brindor::audio
