#pragma once
// Folding a long dictation's clips into one: its segment clips "<key>-sNN"
// (plus the final part under the key itself) become the clip "<key>", a
// cancelled recording's recovery pieces "<key>-rNN" become "<key>-r". A
// completed fold leaves the marker "<key>.fold"; a take retried later under
// the folded name joins that clip.
//
// The folded clip is staged under "<key>.fold-wav.part" and
// "<key>.fold-json.part" first; the marker commits the fold, then the
// numbered clips go and the staged files move into place. A fold cut short
// at any step is finished (after the marker) or started over (before it) by
// the next fold of the key, so audio is never doubled nor a segment lost.
//
// The folded clip is staged as "<key>.fold-wav.part" and "<key>.fold-json.part", the ".fold" marker commits
// it, then the numbered clips go and the staged files are renamed into place. Any fold of the key (and a
// join) first finishes a committed fold or drops an uncommitted one; the launch finds such keys through
// recordings_with_segment_clips_in.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "history/archive.h"
#include "util/error.h"

namespace brindor::history::archive {

// Trims each text, leaves out the empty ones, joins the rest with single spaces.
std::string join_transcripts(const std::vector<std::string>& texts);

// The clips whose session id is `prefix` followed by two or more ASCII digits
// whose value fits 32 bits, by number, then by id.
std::vector<std::string> numbered_clips_in(const std::filesystem::path& dir, const std::string& prefix);

// The steps of a fold that change the folder, in their order.
enum class FoldStep { StageWav, StageSidecar, Marker, RemoveClip, PlaceWav, PlaceSidecar };
// Asked before each step; true stops the fold there as a failed write would.
using FoldFault = std::function<bool(FoldStep)>;

// Folds the numbered clips of `key`; failures are logged.
void fold_recording_clips_in(const std::filesystem::path& dir, const std::string& key, const FoldFault& fault = {});

// The fold keys that still have numbered clips (or an unfinished fold), sorted, once each.
std::vector<std::string> recordings_with_segment_clips_in(const std::filesystem::path& dir);

// The FoldJoin of archive::save: appends a retried take to the folded clip.
std::expected<void, util::IoError> join_retried_take(const std::filesystem::path& dir, const std::string& session_id,
                                                     std::span<const uint8_t> samples, const ArchiveEntry& entry);

}  // namespace brindor::history::archive
