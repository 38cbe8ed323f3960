/*
 * Takes one offered update from download to a kept archive that `flow.ready` names.
 * updater_download holds `flow.busy` while it works, takes the update a check left in
 * `flow.checked`, relays chunks to the page, then has the archive checked, hashed and written. A
 * plain refusal leaves the version free to be asked for again, while download_failed puts it in
 * `flow.failed`, which is looked up before a later download starts.
 */
#include "updater/updater_download.h"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "core/build_gate.h"
#include "updater/updater_archive.h"
#include "util/atomic_write.h"
#include "util/io_kind.h"
#include "util/log.h"
#include "util/sha256.h"

namespace brindor::updater::download {

namespace {

namespace fs = std::filesystem;
using Kind = shell::DownloadError::Kind;

constexpr std::string_view kTarget = "brindor::updater";
// The download carries the whole archive; its request may take far longer than a manifest's.
constexpr std::chrono::minutes kDownloadTimeout{30};

UpdaterFailure refusal(std::string_view kind) { return UpdaterFailure{std::string(kind), false}; }

using flow::BusyRelease;

struct ErrorClass {
  bool network = false;
  std::string_view word;
};

// `network` decides what a failure costs: when true the version may be tried again, when false the
// caller marks it failed. An HTTP error counts as network trouble, a bad signature does not.
ErrorClass class_of(const shell::DownloadError& e) {
  switch (e.kind) {
    case Kind::Io: return {true, "io"};
    case Kind::Http: return {true, "http_client"};
    case Kind::Network: return {true, "network"};
    case Kind::Signature: return {false, "signature"};
    case Kind::SignatureEncoding: return {false, "signature_encoding"};
    case Kind::Other: break;
  }
  return {false, "download_other"};
}

std::string kept_name(const std::string& version) { return fmt::format("Brindor-{}.tar.gz", version); }

}  // namespace

util::OrderedJson started_event(std::optional<uint64_t> content_length) {
  util::OrderedJson out;
  out["event"] = "Started";
  out["data"]["contentLength"] = content_length ? util::OrderedJson(*content_length) : util::OrderedJson(nullptr);
  return out;
}

util::OrderedJson progress_event(uint64_t chunk_length) {
  util::OrderedJson out;
  out["event"] = "Progress";
  out["data"]["chunkLength"] = chunk_length;
  return out;
}

util::OrderedJson verified_event() {
  util::OrderedJson out;
  out["event"] = "Verified";
  return out;
}

std::array<uint8_t, 32> sha256_of(std::string_view bytes) {
  util::Sha256 hash;
  hash.update(bytes.data(), bytes.size());
  return hash.finish();
}

std::expected<fs::path, util::IoError> keep_archive(const fs::path& folder, const std::string& version,
                                                    std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(util::IoError::from_errno(ec.value(), "create " + folder.string()));
  const fs::path final_path = folder / kept_name(version);
  // Both names lie in one folder, so the rename stays within one file system and the final name
  // never shows a half-written archive.
  const fs::path part = folder / fmt::format(".{}.part", kept_name(version));
  auto written = util::atomic_write(part, bytes);
  if (written && std::rename(part.c_str(), final_path.c_str()) != 0) {
    written = std::unexpected(util::IoError::from_errno(errno, "rename " + part.string()));
  }
  if (!written) {
    // The removal's own error is dropped, so the caller gets the write or rename error.
    fs::remove(part, ec);
    return std::unexpected(written.error());
  }
  return final_path;
}

UpdaterFailure download_failed(flow::UpdaterFlow& flow, const std::string& version, std::string_view stage,
                               std::string_view detail) {
  flow.failed.with([&](auto& failed) { failed.insert(version); });
  return apply::install_failed(flow, version, stage, detail);
}

std::expected<std::string, UpdaterFailure> updater_download(flow::UpdaterFlow& flow,
                                                            const shell::UpdaterFacility& facility,
                                                            util::Runtime& runtime, const DownloadInputs& in,
                                                            const Send& send) {
  const std::string& version = in.version;
  auto emit = [&](const util::OrderedJson& message) {
    try {
      if (send) send(message);
    } catch (const std::exception&) {
      // The page's channel never changes the course of the download.
    }
  };

  if (core::build_gate::is_dev_build(in.bundle_id)) return std::unexpected(refusal("dev"));
  if (flow.busy.exchange(true, std::memory_order_acq_rel)) return std::unexpected(refusal("in_progress"));
  // Built only after the exchange returned false. Built earlier, it would clear another command's
  // flag when this call leaves with in_progress.
  BusyRelease release{flow.busy};

  if (flow.ready_version() == version) {
    emit(verified_event());
    return version;
  }
  if (flow.failed.with([&](const auto& failed) { return failed.contains(version); })) {
    util::log::info(kTarget, "updater: {} failed earlier in this launch; not downloading it again", version);
    return std::unexpected(refusal("failed"));
  }
  // Taking empties the slot, so after any failure below, a network one included, a check must fill
  // it again before the next download. The tests above come first and leave the offer in place.
  auto update = flow.checked.take();
  if (!update) return std::unexpected(refusal("no_pending"));
  if (update->version != version) {
    util::log::warn(kTarget, "updater: download asked for {} but the checked update is {}", version, update->version);
    return std::unexpected(refusal("no_pending"));
  }

  auto running = util::semver::parse(in.running);
  auto asked = util::semver::parse(version);
  if (!running || !asked) return std::unexpected(refusal("no_pending"));
  // The higher of the two counts: with 1.4.0 running and a floor of 1.5.0, the archive is held
  // against 1.5.0.
  const flow::Version floor = archive::install_floor(*running, flow.floor.get());
  util::log::info(kTarget, "updater: downloading {} in the background (running {}, floor {})", version, running->text(),
                  floor.text());

  bool first_chunk = true;
  auto on_chunk = [&](uint64_t chunk, std::optional<uint64_t> total) {
    // Chunks of 4096, 4096 and 1000 bytes with a total of 9192 give Started 9192, then Progress
    // 4096, 4096 and 1000. If no chunk is reported, no Started is sent.
    if (std::exchange(first_chunk, false)) emit(started_event(total));
    emit(progress_event(chunk));
  };
  auto updater = facility.build(std::chrono::duration_cast<std::chrono::milliseconds>(kDownloadTimeout));
  // A facility that can't be built becomes an error of kind Other, so it ends like a failed
  // download: the word is "download_other" and the version is marked failed.
  std::expected<std::string, shell::DownloadError> body =
      updater ? (*updater)->download(*update, on_chunk, [] {})
              : std::unexpected(shell::DownloadError{Kind::Other, updater.error().message});
  if (!body) {
    const ErrorClass c = class_of(body.error());
    util::log::warn(kTarget, "updater: download of {} failed ({})", version, c.word);
    if (c.network) return std::unexpected(refusal("network"));
    return std::unexpected(download_failed(flow, version, "download", c.word));
  }

  std::string bytes = std::move(*body);
  archive::ArchiveCheck outcome;
  try {
    // The job borrows locals by reference, which holds because get() waits here until it is done.
    outcome = runtime
                  .run_blocking([&floor, &asked, &in, &bytes] {
                    return archive::check_archive(floor, *asked, in.bundle_id, bytes);
                  })
                  .get();
  } catch (const std::exception&) {
    // An exception is no verdict on the archive, so the version stays out of `failed`.
    return std::unexpected(refusal("in_progress"));
  }
  if (auto word = archive::refusal_word(outcome)) {
    auto bundled = archive::bundle_version(outcome);
    const auto* unusable = std::get_if<archive::Unusable>(&outcome);
    util::log::warn(kTarget, "updater: refusing {}: {} (archive bundles {}, floor {}, running {}) {}", version, *word,
                    bundled ? bundled->text() : std::string("unknown"), floor.text(), running->text(),
                    unusable ? unusable->error.detail() : std::string());
    return std::unexpected(download_failed(flow, version, "archive", *word));
  }
  // refusal_word gives no word only for Accepted, so this std::get can't throw.
  const flow::Version bundle_version = std::get<archive::Accepted>(outcome).version;

  // Hashes the bytes that passed the check, not the file read back, so a later change on disk
  // gives a different digest.
  const auto digest = sha256_of(bytes);
  const fs::path folder = flow.updates_folder();
  std::expected<fs::path, util::IoError> kept;
  try {
    kept = runtime
               .run_blocking([&folder, &version, &bytes] {
                 // Clearing comes first because it would remove the new archive too.
                 flow::clear_kept(folder);
                 return keep_archive(folder, version, bytes);
               })
               .get();
  } catch (const std::exception&) {
    return std::unexpected(refusal("in_progress"));
  }
  if (!kept) {
    const std::string detail = fmt::format("keep_io_{}", util::io_kind_name(kept.error().code));
    return std::unexpected(download_failed(flow, version, "keep", detail));
  }

  util::log::info(kTarget, "updater: {} (bundles {}) verified and kept, waiting for Update and Restart", version,
                  bundle_version.text());
  // Set only after the rename, so `ready` never names an archive still being written. `version`
  // refers to the caller's inputs, not to the update moved from here. Verified goes out
  // afterwards, so a page acting on it finds the archive ready.
  flow.ready.set(flow::Ready{std::move(*update), version, *kept, bundle_version, digest});
  emit(verified_event());
  return version;
}

}  // namespace brindor::updater::download
