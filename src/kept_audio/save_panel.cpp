/*
 * Turns one blocking save dialog into an optional path: only a chosen location that local_path_of
 * can turn into a path gives one.
 */
#include "kept_audio/save_panel.h"

#include <variant>

#include "util/log.h"

namespace brindor::kept_audio {

namespace {

constexpr std::string_view kTarget = "brindor::kept_audio";
constexpr std::string_view kFilterName = "WAV audio";
constexpr std::string_view kFilterExtension = "wav";
constexpr std::string_view kManageWindow = "manage";
constexpr std::string_view kPanelFailed = "kept_audio: the save panel failed: {}";

}  // namespace

std::optional<std::filesystem::path> DialogSavePanel::choose(const std::filesystem::path& directory,
                                                             const std::string& file_name) {
  platform::SavePanelRequest request{directory, file_name,
                                     platform::FileFilter{std::string(kFilterName), std::string(kFilterExtension)},
                                     std::string(kManageWindow)};
  const platform::PanelAnswer answer = dialog_.save(request);
  // Logged here because the caller receives the same empty answer as for a cancel and could not
  // tell the two apart.
  if (const auto* failed = std::get_if<platform::PanelFailed>(&answer)) {
    util::log::warn(kTarget, kPanelFailed, failed->message);
    return std::nullopt;
  }
  const auto* chosen = std::get_if<platform::PanelChosen>(&answer);
  if (!chosen) return std::nullopt;
  // Can still be empty, so a caller must not take an answered panel as proof that it has a
  // destination.
  return platform::local_path_of(chosen->location);
}

}  // namespace brindor::kept_audio
