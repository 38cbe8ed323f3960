/*
 * Moves blocking audio and file work onto the runtime's pool while the calling thread waits for
 * the answer. Because the caller waits, the tasks can borrow its arguments and write straight into
 * its locals.
 */
#include "app/hosts/recovery_audio_steps.h"

#include <future>
#include <optional>

#include "audio/resample.h"
#include "mirror/readers.h"

namespace brindor::app::hosts::recovery_audio_steps {

namespace {

// The segment's bytes into `out`; the failure's text otherwise.
std::optional<std::string> replay_into(const std::string& recording_id, const mirror::MirrorMeta& meta,
                                       uint32_t segment, std::vector<uint8_t>& out) {
  // Reads, then mixes down and resamples, then converts to 16-bit. The first step that fails gives
  // its text, and `out` is written only when all have succeeded.
  auto runs = mirror::read_cancelled_segment(recording_id, meta, segment);
  if (!runs) return runs.error().message;
  auto mono = audio::streaming_downmix_resample(std::move(*runs), meta.channel_count(), meta.source_rate);
  if (!mono) return mono.error().display();
  out = audio::f32_to_pcm16_le(*mono);
  return std::nullopt;
}

// Runs `work` on the blocking pool and waits for it.
template <class Result, class Work>
Result on_blocking_pool(util::Runtime& runtime, Work work) {
  // An optional, so that Result needs no default constructor.
  std::optional<Result> result;
  std::promise<void> done;
  runtime.spawn_blocking([&] {
    // The result must be in place before the promise is set, because the waiting thread reads it
    // as soon as it wakes.
    result.emplace(work());
    done.set_value();
  });
  done.get_future().wait();
  return std::move(*result);
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> replay(util::Runtime& runtime, std::string_view recording_id,
                                                        const mirror::MirrorMeta& meta, uint32_t segment) {
  std::vector<uint8_t> bytes;
  const std::string id(recording_id);
  // Here an empty optional means success, and a text is the failure to pass on.
  auto failure = on_blocking_pool<std::optional<std::string>>(
      runtime, [&] { return replay_into(id, meta, segment, bytes); });
  if (failure) return std::unexpected(std::move(*failure));
  return bytes;
}

std::expected<void, std::string> save_rescue(util::Runtime& runtime, const history::pending::PendingClip& clip,
                                             std::span<const uint8_t> pcm) {
  return on_blocking_pool<std::expected<void, std::string>>(runtime, [&]() -> std::expected<void, std::string> {
    auto saved = history::pending::save(clip.session_id, pcm, clip);
    if (!saved) return std::unexpected(saved.error().message);
    return {};
  });
}

}  // namespace brindor::app::hosts::recovery_audio_steps
