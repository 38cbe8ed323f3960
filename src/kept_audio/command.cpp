/*
 * Runs the export of a kept clip for a command and turns its result into one reply word. The
 * source word is checked first, then export_clip runs on a worker while the caller waits for it.
 * The detail of a refusal or an exception goes to the log only; the caller gets just the word.
 */
#include "kept_audio/command.h"

#include <exception>

#include "core/paths.h"
#include "kept_audio/export.h"
#include "util/log.h"

namespace brindor::kept_audio {

namespace {

constexpr std::string_view kTarget = "brindor::kept_audio";
constexpr std::string_view kRefused = "export of kept audio refused: {}";
constexpr std::string_view kDidNotFinish = "export of kept audio did not finish: {}";
constexpr std::string_view kSaved = "saved";
constexpr std::string_view kCancelled = "cancelled";

// Call only from inside a catch handler: the bare rethrow ends the program when no exception is
// active.
std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

std::string_view failure_word(const OpenError& error) {
  switch (error.kind) {
    case OpenError::Kind::NotFound: return "not_found";
    case OpenError::Kind::StillSaving: return "still_saving";
    case OpenError::Kind::TooLong: return "too_long";
    case OpenError::Kind::Unreadable: return "unreadable";
    // Any Io error gets this word, including one that export_clip passes on from opening the clip.
    case OpenError::Kind::Io: return kWriteFailed;
  }
  return kWriteFailed;
}

// Not the data folder: no export is written there.
std::filesystem::path export_start_folder() { return core::paths::downloads_dir().value_or(core::paths::home_dir()); }

std::expected<std::string, std::string> export_kept_recording_audio(const Layout& layout, SavePanel& panel,
                                                                    util::Runtime& runtime, std::string_view source,
                                                                    std::string_view id,
                                                                    const std::filesystem::path& directory) {
  if (source != "pending" && source != "mirror") return std::unexpected(std::string(kBadSource));
  const bool from_pending = source == "pending";
  std::expected<Exported, OpenError> outcome;
  try {
    // layout and panel are captured by reference, so this frame must stay in get() until the
    // worker is done; the id, a view, is copied into a string of its own.
    outcome = runtime
                  .run_blocking([&layout, &panel, from_pending, id = std::string(id), directory] {
                    return export_clip(layout, panel, from_pending, id, directory);
                  })
                  .get();
  } catch (...) {
    util::log::warn(kTarget, kDidNotFinish, current_exception_text());
    return std::unexpected(std::string(kWriteFailed));
  }
  if (!outcome) {
    util::log::warn(kTarget, kRefused, outcome.error().display());
    return std::unexpected(std::string(failure_word(outcome.error())));
  }
  // A panel closed without a choice is a success with its own word, not an error.
  return std::string(*outcome == Exported::Saved ? kSaved : kCancelled);
}

}  // namespace brindor::kept_audio
