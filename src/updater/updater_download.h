#pragma once
// The background download of the offered update: fetched and signature-checked
// by the facility, checked as an archive, kept on disk with its SHA-256 until
// Update and Restart. Progress goes to the page as {"event", "data"} objects:
// Started {contentLength}, Progress {chunkLength} per chunk, Verified.
//
//   auto answer = download::updater_download(flow, facility, runtime, inputs, send);
//
// updater_download and updater_apply are the download and apply commands' bodies; progress goes to the page's
// channel (AppHandle::send_channel, the front end's deliver_channel).
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shell/updater_facility.h"
#include "updater/updater_apply.h"
#include "updater/updater_flow.h"
#include "util/error.h"
#include "util/json.h"
#include "util/runtime.h"

namespace brindor::updater::download {

using apply::UpdaterFailure;

struct DownloadInputs {
  std::string version;    // as the check offered it
  std::string running;    // the running version's text
  std::string bundle_id;  // tells a developer build and the archive's identity
};

// Sends one progress message to the page; its failures are the caller's to ignore.
using Send = std::function<void(const util::OrderedJson& message)>;

// The asked version text, or the failure.
std::expected<std::string, UpdaterFailure> updater_download(flow::UpdaterFlow& flow,
                                                            const shell::UpdaterFacility& facility,
                                                            util::Runtime& runtime, const DownloadInputs& inputs,
                                                            const Send& send);

// Adds the version to the failed set, then records it as an install failure.
UpdaterFailure download_failed(flow::UpdaterFlow& flow, const std::string& version, std::string_view stage,
                               std::string_view detail);

// Writes <folder>/Brindor-<version>.tar.gz through ".Brindor-<version>.tar.gz.part";
// on failure no temporary file stays.
std::expected<std::filesystem::path, util::IoError> keep_archive(const std::filesystem::path& folder,
                                                                 const std::string& version, std::string_view bytes);

std::array<uint8_t, 32> sha256_of(std::string_view bytes);

// The progress messages.
util::OrderedJson started_event(std::optional<uint64_t> content_length);
util::OrderedJson progress_event(uint64_t chunk_length);
util::OrderedJson verified_event();

}  // namespace brindor::updater::download
