/*
 * Lets the segment clips of one recording end in segment order and keeps the texts of cut segments
 * until the final paste. A clip pipeline blocks in wait_turn, does its ending work while it holds
 * the guard, and the guard's destructor calls pass, which raises the served number, runs the store
 * step and wakes the waiters. The final guard settles the recording's stores, while an earlier one
 * discards them again if the history reports a cancel. Until a StoresLink is fixed, the store
 * steps are skipped and only the in-memory records change.
 */
#include "dictation/long_recording.h"

#include <exception>

#include <fmt/format.h>

#include "history/archive.h"
#include "history/archive_fold.h"
#include "history/history.h"
#include "history/pending.h"
#include "util/log.h"

namespace brindor::dictation::long_recording {

namespace {

constexpr std::string_view kTarget = "brindor::long_recording";

}  // namespace

void RecordingStores::discard(const std::string& recording_id) const {
  const size_t rows = history->discard_segments(recording_id);
  size_t clips = 0;
  for (const auto& clip : history::archive::numbered_clips_in(archive_dir, fmt::format("{}-s", recording_id))) {
    history::archive::delete_in(archive_dir, clip);
    ++clips;
  }
  const size_t pairs = history::pending::delete_cut_segments_in(pending_dir, recording_id);
  // A cancel that found nothing to remove leaves no log line, so repeated discards of one
  // recording stay quiet.
  if (rows + clips + pairs == 0) return;
  util::log::info(kTarget,
                  "session={} cancel removed {} provisional History rows, {} segment clips and {} unsent segment pairs",
                  recording_id, rows, clips, pairs);
}

// An unset keep_history counts as yes. An exception from any step skips the ones after it and is
// caught and logged in pass.
void RecordingStores::settle(const std::string& recording_id, uint32_t segments) const {
  (void)history->settle_segments(recording_id, keep_history ? keep_history() : true, segments);
  if (auto tally = history->take_tally(recording_id); tally && count) count(tally->words, tally->ms);
  history::archive::fold_recording_clips_in(archive_dir, recording_id);
}

void StoresLink::fix(RecordingStores stores) {
  std::lock_guard lock(mu_);
  stores_ = std::move(stores);
}

// Hands out a copy, so callers do their slow store work without holding this lock.
std::optional<RecordingStores> StoresLink::get() const {
  std::lock_guard lock(mu_);
  return stores_;
}

// Runs on every way out of the pipeline's scope, early returns and exceptions included, so a
// failed segment still lets the next one go.
TurnGuard::~TurnGuard() { turns_->pass(recording_id_, segment_, final_); }

uint32_t SegmentTurns::served(const std::string& recording_id) const {
  std::lock_guard lock(mu_);
  auto it = served_.find(recording_id);
  return it == served_.end() ? 0 : it->second;
}

std::unique_ptr<TurnGuard> SegmentTurns::wait_turn(const std::string& recording_id, uint32_t segment, bool final) {
  std::unique_lock lock(mu_);
  turned_.wait(lock, [&] {
    auto it = served_.find(recording_id);
    const uint32_t served = it == served_.end() ? 0 : it->second;
    // With 2 served, segment 3 goes on and segment 4 waits. A recording with no entry counts as 0
    // served, so segment 1 never waits.
    return segment <= served + 1;
  });
  return std::make_unique<TurnGuard>(recording_id, segment, shared_from_this(), final);
}

// The returned guard is a discarded temporary, so its destructor passes the turn on before this
// call returns.
void SegmentTurns::skip_turn(const std::string& recording_id, uint32_t segment) {
  (void)wait_turn(recording_id, segment, false);
}

void SegmentTurns::pass(const std::string& recording_id, uint32_t segment, bool final) {
  {
    std::lock_guard lock(mu_);
    if (final) {
      // The recording is over, so its entry goes and the map does not grow with each dictation.
      served_.erase(recording_id);
    } else {
      auto& served = served_[recording_id];
      // The number never falls: if 3 is served and a guard for 2 is dropped late, it stays 3.
      served = std::max(served, segment);
    }
  }
  // The waiters are woken whatever the stores do: a later segment must never wait forever.
  try {
    // Runs outside mu_, so store work does not block served or wait_turn for other recordings.
    if (auto linked = stores.get()) {
      if (final) {
        // The final segment's number doubles as the recording's segment count.
        linked->settle(recording_id, segment);
      } else if (linked->history->is_cancelled(recording_id)) {
        // A pipeline that was still running at the cancel may have written rows or clips after the
        // first discard; its own turn removes them.
        linked->discard(recording_id);
      }
    }
  } catch (const std::exception& e) {
    util::log::error(kTarget, "session={} segment {} store step failed: {}", recording_id, segment, e.what());
  }
  turned_.notify_all();
}

void HeldTranscripts::hold(const std::string& recording_id, uint32_t segment, std::string text) {
  // Checked under the texts' lock, so a discard running meanwhile still finds this text.
  std::lock_guard lock(mu_);
  if (discarded(recording_id)) return;
  held_[recording_id][segment] = std::move(text);
}

std::vector<std::string> HeldTranscripts::take(const std::string& recording_id) {
  std::map<uint32_t, std::string> texts;
  {
    std::lock_guard lock(mu_);
    // extract moves the whole entry out under the lock; the inner map is keyed by segment number,
    // which gives the order of the result.
    auto node = held_.extract(recording_id);
    if (node) texts = std::move(node.mapped());
  }
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (auto& [segment, text] : texts) out.push_back(std::move(text));
  return out;
}

size_t HeldTranscripts::discard(const std::string& recording_id) {
  {
    std::lock_guard lock(discarded_mu_);
    // The mark comes before the texts are dropped. A hold running meanwhile either sees the mark
    // and keeps nothing, or has stored its text before the extract below removes it.
    discarded_.insert(recording_id);
  }
  if (auto linked = stores.get()) linked->discard(recording_id);
  std::lock_guard lock(mu_);
  auto node = held_.extract(recording_id);
  return node ? node.mapped().size() : 0;
}

bool HeldTranscripts::discarded(const std::string& recording_id) const {
  std::lock_guard lock(discarded_mu_);
  return discarded_.contains(recording_id);
}

void UnstoredSegments::note(const std::string& recording_id) {
  std::lock_guard lock(mu_);
  noted_.insert(recording_id);
}

bool UnstoredSegments::take(const std::string& recording_id) {
  std::lock_guard lock(mu_);
  return noted_.erase(recording_id) > 0;
}

std::string join_transcripts(const std::vector<std::string>& texts) { return history::archive::join_transcripts(texts); }

std::string join_transcripts(const std::vector<std::string>& held, const std::optional<std::string>& final_text) {
  std::vector<std::string> all = held;
  if (final_text) all.push_back(*final_text);
  return join_transcripts(all);
}

}  // namespace brindor::dictation::long_recording
