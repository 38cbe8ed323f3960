/*
 * Fits the take mirror to the audio thread's interfaces. A start object opens a Mirror and wraps
 * it in a handle; the handle lends out a feed that passes chunks, boundaries and drop notes on to
 * a sink. Finishing the handle consumes the Mirror and gives back its Finished. The feed is
 * shared, so its sink lives until the last holder lets go.
 */
#include "mirror/port.h"

#include "mirror/writer.h"

namespace brindor::mirror {

namespace {

class SinkFeed final : public audio::MirrorFeed {
 public:
  explicit SinkFeed(MirrorSink sink) : sink_(std::move(sink)) {}

  std::optional<audio::MirrorChunk> try_push(audio::MirrorChunk chunk) override {
    return sink_.try_push(std::move(chunk));
  }
  std::optional<std::string> send_samples(audio::MirrorChunk chunk, std::chrono::milliseconds limit) override {
    return send_bounded(sink_, Msg{Msg::Samples{std::move(chunk)}}, limit);
  }
  std::optional<std::string> send_boundary(uint64_t absolute_index, std::chrono::milliseconds limit) override {
    return send_bounded(sink_, Msg{Msg::Boundary{absolute_index}}, limit);
  }
  void note_dropped(uint64_t start, uint64_t count, std::string_view reason) override {
    sink_.note_dropped(start, count, reason);
  }
  std::string session() const override { return sink_.session(); }

 private:
  MirrorSink sink_;
};

class MirrorPortHandle final : public audio::MirrorHandle {
 public:
  MirrorPortHandle(Mirror mirror, MirrorSink second)
      : mirror_(std::move(mirror)), feed_(std::make_shared<SinkFeed>(std::move(second))) {}

  std::shared_ptr<audio::MirrorFeed> feed() override { return feed_; }

  std::unique_ptr<audio::FinishedMirror> finish(std::vector<audio::MirrorChunk> leftovers,
                                                audio::MirrorEnd end) override {
    // Our own producer end goes first, so the channel can close once the
    // capture and any flusher are done with theirs.
    feed_.reset();
    // A second finish finds the mirror gone and returns null; feed() also returns null once finish
    // has run.
    if (!mirror_) return nullptr;
    const Disposition d = end == audio::MirrorEnd::Stopped ? Disposition::Stopped : Disposition::Cancelled;
    auto finished = std::make_unique<Finished>(std::move(*mirror_).finish(std::move(leftovers), d));
    // Moving out of the optional leaves it engaged, so it is emptied by hand; the check above
    // depends on that.
    mirror_.reset();
    return finished;
  }

 private:
  std::optional<Mirror> mirror_;
  std::shared_ptr<SinkFeed> feed_;
};

class MirrorPortStart final : public audio::MirrorStart {
 public:
  MirrorPortStart(StoreLayout spec, const util::Clock& clock) : spec_(std::move(spec)), clock_(clock) {}

  std::expected<std::unique_ptr<audio::MirrorHandle>, std::string> begin(std::optional<std::string> device,
                                                                         uint32_t rate, uint16_t channels,
                                                                         audio::MirrorPull pull) override {
    // The layout is passed without a move, so this object still has it after a begin.
    auto begun = Mirror::begin(spec_, std::move(device), rate, channels, std::move(pull), clock_);
    if (!begun) return std::unexpected(begun.error().message);
    return std::make_unique<MirrorPortHandle>(std::move(begun->first), std::move(begun->second));
  }

 private:
  StoreLayout spec_;
  // Kept by reference, so the clock must outlive this object too.
  const util::Clock& clock_;
};

}  // namespace

std::shared_ptr<audio::MirrorStart> mirror_start(StoreLayout spec, const util::Clock& clock) {
  return std::make_shared<MirrorPortStart>(std::move(spec), clock);
}

}  // namespace brindor::mirror
