/*
 * Ends a stopped take in one of three ways: wait only collects the writer's result, retain moves
 * the pair to the rescue store as failed, and discard deletes it from the in-flight folder. Each
 * one joins the writer thread through join_writer, which works once per object, and the result
 * handed back is the writer's own unless keeping the take fails.
 */
#include "mirror/finished.h"

#include "mirror/movers.h"
#include "util/log.h"

namespace brindor::mirror {

namespace {

constexpr std::string_view kTarget = "brindor::mirror";
constexpr std::string_view kDeletedInsteadOfKept =
    "mirror: session={} would have been kept as failed but was deleted by the user; discarded";
constexpr std::string_view kNoAudioToKeep = "mirror: session={} has no audio in in-flight/ to keep as failed: {}";
constexpr std::string_view kCouldNotMark = "mirror: session={} could not mark the failed take in in-flight/: {}";
constexpr std::string_view kDeletedWhileLanding =
    "mirror: session={} deleted while its failed take was landing; discarded";
constexpr std::string_view kKeptInRescue =
    "mirror: session={} kept in the rescue store: a segment of it is stored nowhere else ({} ms)";
constexpr std::string_view kDiscardFailed = "mirror: session={} discard failed: {}";

}  // namespace

Finished::Finished(StoreLayout spec, std::optional<util::JoinHandle> writer,
                   std::shared_ptr<std::optional<WriterResult>> outcome)
    : spec_(std::move(spec)), writer_(std::move(writer)), outcome_(std::move(outcome)) {}

// Ownership changes hands only after the cast succeeded. A mirror of another type is destroyed
// with the parameter, and the caller gets null.
std::unique_ptr<Finished> Finished::from(std::unique_ptr<audio::FinishedMirror> mirror) {
  auto* finished = dynamic_cast<Finished*>(mirror.get());
  if (!finished) return nullptr;
  mirror.release();
  return std::unique_ptr<Finished>(finished);
}

WriterResult Finished::join_writer() {
  if (!writer_) return std::unexpected(other_error(std::string(kAlreadyWaited)));
  util::JoinHandle handle = std::move(*writer_);
  // Cleared before joining, so a second call gets the already-waited error instead of joining the
  // thread twice.
  writer_.reset();
  const bool clean = handle.join();
  // The outcome is read only after the join, when the writer can no longer be filling it. A thread
  // that ended without leaving one counts as panicked.
  if (!clean || !outcome_ || !outcome_->has_value()) return std::unexpected(other_error(std::string(kWriterPanicked)));
  WriterResult result = std::move(**outcome_);
  outcome_->reset();
  return result;
}

WriterResult Finished::wait() && { return join_writer(); }

WriterResult Finished::retain(const util::Clock& clock) && {
  if (!id_accepted(spec_.recording_id)) return std::unexpected(refused_id(spec_.recording_id));
  // Claimed before waiting for the writer, so a delete the user asks for meanwhile can be seen
  // through discard_requested below.
  MoverGuard claim = claim_mover(spec_, MoverState::Moving);
  const std::string& id = spec_.recording_id;
  WriterResult written = join_writer();

  MirrorMeta meta;
  if (written) {
    meta = written->meta;
  } else {
    // The writer failed, but its last meta on disk may still describe usable audio. Without that
    // there is nothing to keep the take by.
    auto on_disk = read_meta(meta_path(spec_.in_flight, id));
    if (!on_disk) return std::unexpected(on_disk.error());
    meta = std::move(*on_disk);
  }
  const fs::path data = data_path(spec_.in_flight, id);
  // The file's length is what counts, also after a failed writer: 384,000 bytes in 2 channels are
  // 48,000 frames.
  if (auto size = size_of(data)) meta.frames = *size / 4 / meta.channel_count();
  meta.disposition = Disposition::Failed;
  meta.retained_at = unix_now(clock);

  if (claim.discard_requested()) {
    if (auto deleted = delete_everywhere(spec_); !deleted) return std::unexpected(deleted.error());
    util::log::info(kTarget, kDeletedInsteadOfKept, id);
  } else if (auto moved = move_pair_from({spec_.in_flight}, spec_.rescue, meta); !moved) {
    if (!path_exists(data)) {
      util::log::warn(kTarget, kNoAudioToKeep, id, moved.error().message);
    } else if (auto marked = write_meta(spec_.in_flight, meta); !marked) {
      util::log::warn(kTarget, kCouldNotMark, id, marked.error().message);
    }
    return std::unexpected(moved.error());
  } else if (claim.discard_requested()) {
    if (auto deleted = delete_everywhere(spec_); !deleted) return std::unexpected(deleted.error());
    util::log::info(kTarget, kDeletedWhileLanding, id);
  } else {
    util::log::warn(kTarget, kKeptInRescue, id, meta.duration_ms());
  }
  claim.release();
  // A writer error is still reported even though the take itself was kept or deleted as requested.
  if (!written) return written;
  written->meta = std::move(meta);
  return written;
}

WriterResult Finished::discard() && {
  // Joined first, so the writer is done with the files before they are removed. A failed removal
  // is only logged, and the caller still gets the writer's result.
  WriterResult written = join_writer();
  if (!id_accepted(spec_.recording_id)) return written;
  if (auto removed = remove_pair(spec_.in_flight, spec_.recording_id); !removed) {
    util::log::warn(kTarget, kDiscardFailed, spec_.recording_id, removed.error().message);
  }
  return written;
}

}  // namespace brindor::mirror
