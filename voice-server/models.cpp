/*
 * Keeps the list of models and installs them by copying the recogniser's system files into a
 * folder per model. The constructor sorts registry entries into speech models, which decode with
 * their tier's settings, and merely listed ones. A download is claimed first, then run: files are
 * copied into a partial folder, checked against their SHA-256, marked with the revision and
 * renamed into place. That marker is what later decides whether a folder counts as installed. The
 * map of running downloads is guarded by the mutex and keeps a second download, or a removal, of
 * the same model out.
 */
#include "voice-server/models.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "models/registry.h"
#include "models/registry_text.h"
#include "util/atomic_write.h"
#include "util/json.h"
#include "util/log.h"

namespace brindor::voice_server {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kLog = "brindor::voice_server";
constexpr std::string_view kMarker = ".brindor-verified";
// Partial folders sit beside the installed ones: key "abc" is copied into ".download-abc" and then
// renamed to "abc".
constexpr std::string_view kPartialPrefix = ".download-";
constexpr std::string_view kSource = "local";
// One MiB, which is also the step between two progress frames and between two looks at the pause
// request.
constexpr size_t kCopyBlock = 1 << 20;
// A decoder holds about 2.6 times its files in memory (measured with the balanced settings).
constexpr double kRamPerModelByte = 2.6;
// What a language-model entry installs: the recogniser's own n-gram model.
constexpr std::string_view kLanguageModelFile = "en-us.lm.bin";

// The system folder and an installed folder share this layout, so one function serves both; it
// builds paths and does not check that they exist.
DecoderFiles files_in(const fs::path& root, const ModelSpec& spec) {
  return DecoderFiles{root / "en-us", root / "en-us.lm.bin", root / "cmudict-en-us.dict", spec.decoder_options};
}

using Options = std::vector<std::pair<std::string, std::string>>;

// The decoder settings and search memory of a tier.
std::pair<Options, double> tier_settings(std::string_view tier) {
  // Narrower beams drop more hypotheses: 1e-40 searches less than 1e-60, faster but with more risk
  // of error. The second value scales the memory estimate and does not reach the decoder.
  if (tier == "fast") {
    return {{{"-beam", "1e-40"}, {"-wbeam", "1e-30"}, {"-pbeam", "1e-40"}, {"-maxhmmpf", "5000"}, {"-topn", "3"}}, 0.8};
  }
  if (tier == "accurate") return {{{"-beam", "1e-60"}, {"-wbeam", "1e-45"}, {"-pbeam", "1e-60"}, {"-maxhmmpf", "-1"}}, 1.3};
  // "balanced" lands here and keeps the recogniser's defaults, which the memory factor of 1.0
  // refers to.
  return {{}, 1.0};
}

bool speech_tier(std::string_view tier) { return tier == "fast" || tier == "balanced" || tier == "accurate"; }
bool language_model_tier(std::string_view tier) { return tier == "llm"; }

std::vector<models::registry::Model> registry_models(std::string_view text) {
  // An empty text selects the registry built into the program; another text replaces it as a
  // whole.
  auto parsed = models::registry::parse(text.empty() ? models::registry_text() : text);
  if (parsed) return std::move(*parsed);
  util::log::error(kLog, "models: the registry cannot be read ({}); no model is served", parsed.error());
  return {};
}

// Gives an empty text when the marker is missing, is no JSON object or has no revision, so a
// damaged marker reads like an absent one.
std::string marker_revision(const fs::path& dir) {
  std::ifstream in(dir / kMarker, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = util::parse_lenient(text);
  if (!parsed || !parsed->is_object()) return {};
  return util::get_string(*parsed, "revision").value_or("");
}

uintmax_t folder_bytes(const fs::path& dir) {
  std::error_code ec;
  uintmax_t total = 0;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  }
  return total;
}

std::expected<std::string, std::string> sha256_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("open {}", path.string()));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buf(kCopyBlock);
  // The last read usually comes up short and ends the loop, but gcount still counts its bytes: a
  // file of 2.5 MiB is hashed as 1, 1 and 0.5 MiB.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
  }
  // Reaching the end also leaves the stream in a failed state, so only bad() tells a real read
  // error apart.
  if (in.bad()) return std::unexpected(fmt::format("read {}", path.string()));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  std::string hex;
  // Two lower-case digits per byte, so 10 becomes "0a" and a digest has 64 characters. The
  // comparison with the registry's value is exact, letter case included.
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

json frame(std::string_view key, std::string_view phase) {
  return json{{"key", key}, {"phase", phase}};
}

}  // namespace

ModelLibrary::ModelLibrary(std::optional<fs::path> models_dir, fs::path system_dir, std::string_view registry)
    : models_dir_(std::move(models_dir)), system_dir_(std::move(system_dir)) {
  for (auto& model : registry_models(registry)) {
    // Entries of other tiers are only listed; of these, just the "llm" tier can be installed here.
    if (!speech_tier(model.tier)) {
      listed_.push_back({model.key, model.display_name, model.tier, model.revision, language_model_tier(model.tier)});
      continue;
    }
    auto [options, ram] = tier_settings(model.tier);
    if (model.bundled) {
      // The bundled models' files form the manifest, which is also the source that every download
      // copies from.
      for (const auto& f : model.files) manifest_.push_back({f.path, f.size, f.sha256});
    }
    // The first default in the registry wins; without one, the first speech model takes its place
    // below.
    if (model.is_default && default_key_.empty()) default_key_ = model.key;
    specs_.push_back(ModelSpec{model.key, model.display_name, model.tier, model.is_default, model.bundled,
                               model.revision, ram, std::move(options)});
  }
  if (default_key_.empty() && !specs_.empty()) default_key_ = specs_.front().key;
}

// The pointer leads into specs_, so it holds only as long as that vector is not changed.
const ModelSpec* ModelLibrary::find(std::string_view key) const {
  for (const auto& s : specs_) {
    if (s.key == key) return &s;
  }
  return nullptr;
}

std::vector<ModelLibrary::SourceFile> ModelLibrary::source_files() const {
  std::vector<SourceFile> out;
  for (const auto& file : manifest_) {
    std::error_code ec;
    // Compares only sizes, which is cheap enough for each listing; contents are checked after a
    // copy. A file that is absent or has another size is left out without an error.
    const auto size = fs::file_size(system_dir_ / file.relative, ec);
    if (!ec && size == file.size) out.push_back(file);
  }
  return out;
}

const ListedModel* ModelLibrary::find_listed(std::string_view key) const {
  for (const auto& m : listed_) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

std::vector<ModelLibrary::SourceFile> ModelLibrary::files_of(std::string_view key) const {
  auto files = source_files();
  if (find(key)) return files;
  // A listed model needs nothing but the n-gram file, while a speech model takes the whole set.
  std::erase_if(files, [](const SourceFile& f) { return f.relative != kLanguageModelFile; });
  return files;
}

bool ModelLibrary::language_model_installed(const ListedModel& model) const {
  if (!model.installable) return false;
  auto dir = installed_dir(model.key);
  // A folder left from another revision counts as not installed, so a new revision in the registry
  // asks for a new download.
  if (!dir || marker_revision(*dir) != model.revision) return false;
  std::error_code ec;
  return fs::is_regular_file(*dir / kLanguageModelFile, ec);
}

// Only forms the path; callers check for themselves whether the folder exists. Empty when no
// models folder was given.
std::optional<fs::path> ModelLibrary::installed_dir(std::string_view key) const {
  if (!models_dir_) return std::nullopt;
  return *models_dir_ / std::string(key);
}

std::optional<fs::path> ModelLibrary::partial_dir(std::string_view key) const {
  if (!models_dir_) return std::nullopt;
  return *models_dir_ / (std::string(kPartialPrefix) + std::string(key));
}

bool ModelLibrary::installed(std::string_view key) const {
  if (find(key)) return decoder_files(key).has_value();
  const ListedModel* listed = find_listed(key);
  return listed && language_model_installed(*listed);
}

// Prefers a downloaded copy of the right revision and falls back to the system folder for built-in
// models only. A set with a missing file is passed over, so a result always names files that were
// found.
std::optional<DecoderFiles> ModelLibrary::decoder_files(std::string_view key) const {
  const ModelSpec* spec = find(key);
  if (!spec) return std::nullopt;
  auto dir = installed_dir(key);
  if (dir && marker_revision(*dir) == spec->revision) {
    auto files = files_in(*dir, *spec);
    if (missing_decoder_files(files).empty()) return files;
  }
  if (spec->built_in) {
    auto files = files_in(system_dir_, *spec);
    if (missing_decoder_files(files).empty()) return files;
  }
  return std::nullopt;
}

// Falls back to the default key when no model of the tier is installed. That default may itself be
// missing from disk, and is empty when there are no speech models.
std::string ModelLibrary::key_for_tier(std::string_view tier) const {
  for (const auto& s : specs_) {
    if (s.tier == tier && installed(s.key)) return s.key;
  }
  return default_key_;
}

std::vector<std::string> ModelLibrary::downloading() const {
  // Copies the keys out, so callers can go on to slow file checks without holding the lock.
  std::lock_guard lock(mu_);
  std::vector<std::string> keys;
  for (const auto& [key, d] : running_) keys.push_back(key);
  return keys;
}

// Measures an unfinished download by what lies on disk, so the figure survives a restart: 30 MB of
// 120 MB gives 25. Without a partial folder there is no value, which differs from 0 percent.
std::optional<double> ModelLibrary::partial_pct(std::string_view key) const {
  auto dir = partial_dir(key);
  std::error_code ec;
  if (!dir || !fs::is_directory(*dir, ec)) return std::nullopt;
  uintmax_t total = 0;
  for (const auto& f : files_of(key)) total += f.size;
  if (total == 0) return 0.0;
  // Capped because the folder can hold more than the counted files, such as the marker.
  return std::min(100.0, 100.0 * static_cast<double>(folder_bytes(*dir)) / static_cast<double>(total));
}

json ModelLibrary::catalog_rows(std::string_view active_key, bool serving) const {
  // Every speech model uses the same files, so one sum serves all rows. With 100 MB of them and a
  // factor of 0.8 the memory estimate is 100e6 * 2.6 * 0.8 / 1e9 = 0.208 GB.
  uintmax_t source_bytes = 0;
  for (const auto& f : source_files()) source_bytes += f.size;
  const auto running = downloading();
  json rows = json::array();
  for (const auto& spec : specs_) {
    const bool is_installed = installed(spec.key);
    const bool active = spec.key == active_key;
    json row = {
        {"key", spec.key},
        {"display_name", spec.display_name},
        {"tier", spec.tier},
        {"default", spec.is_default},
        {"installed", is_installed},
        {"downloadable", !spec.built_in && models_dir_.has_value()},
        {"active", active},
        {"serving", active && serving},
        {"shipped", spec.built_in},
        {"family", "pocketsphinx"},
        {"license", "BSD-2-Clause"},
        {"repo_id", "brindor/" + spec.key},
        {"revision", spec.revision},
        {"approx_ram_gb", static_cast<double>(source_bytes) * kRamPerModelByte * spec.ram_factor / 1e9},
        {"approx_disk_mb", std::llround(static_cast<double>(source_bytes) / 1e6)},
        {"disk_mb", 0},
    };
    if (!spec.built_in && is_installed) {
      // The dereference relies on the test above: a model that is not built in can only be
      // installed inside the models folder, so that folder is set.
      row["disk_mb"] = std::llround(static_cast<double>(folder_bytes(*installed_dir(spec.key))) / 1e6);
    }
    const bool is_running = std::find(running.begin(), running.end(), spec.key) != running.end();
    // A partial folder without a running download is one that was paused or broken off, and both
    // are shown as paused.
    if (!is_installed && !is_running) {
      if (auto pct = partial_pct(spec.key)) row["held"] = {{"state", "paused"}, {"pct", *pct}};
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

json ModelLibrary::listed_rows(std::string_view tier) const {
  const auto running = downloading();
  json rows = json::array();
  for (const auto& m : listed_) {
    if (m.tier != tier) continue;
    const bool is_installed = language_model_installed(m);
    json row = {{"key", m.key},
                {"display_name", m.display_name},
                {"tier", m.tier},
                {"installed", is_installed},
                {"downloadable", m.installable && models_dir_.has_value()},
                {"active", false},
                {"repo_id", "brindor/" + m.key},
                {"revision", m.revision}};
    const bool is_running = std::find(running.begin(), running.end(), m.key) != running.end();
    // Models that cannot be installed are left out, since they never have a partial folder to
    // report.
    if (m.installable && !is_installed && !is_running) {
      if (auto pct = partial_pct(m.key)) row["held"] = {{"state", "paused"}, {"pct", *pct}};
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Refuses or registers a download without copying anything. The caller has to pass the result to
// run_download, which takes the entry out again; until then further claims and removals of the key
// get 409.
std::expected<std::shared_ptr<ModelLibrary::Download>, ModelRefusal> ModelLibrary::claim_download(std::string_view key) {
  const ModelSpec* spec = find(key);
  const ListedModel* listed = spec ? nullptr : find_listed(key);
  if (!spec && !listed) return std::unexpected(ModelRefusal{404, fmt::format("unknown model {}", key)});
  if (listed && !listed->installable) {
    return std::unexpected(ModelRefusal{400, fmt::format("{} cannot be installed here", key)});
  }
  if (spec && spec->built_in) {
    return std::unexpected(ModelRefusal{400, fmt::format("{} is built in; nothing to download", key)});
  }
  if (!models_dir_) return std::unexpected(ModelRefusal{503, "no models folder was given (MERLOW_MODELS_DIR)"});
  // The lookup and the insertion share one lock, so of two simultaneous requests for a key only
  // one gets through.
  std::lock_guard lock(mu_);
  if (running_.contains(key)) {
    return std::unexpected(ModelRefusal{409, fmt::format("download of {} already in progress", key)});
  }
  auto d = std::make_shared<Download>(std::string(key));
  running_.emplace(std::string(key), d);
  return d;
}

void ModelLibrary::release(std::string_view key) {
  std::lock_guard lock(mu_);
  if (auto it = running_.find(key); it != running_.end()) running_.erase(it);
}

// Sends "started" first and ends with one of "error", "paused" or "done"; the progress frames in
// between come from copy_and_verify.
void ModelLibrary::run_download(Download& download, const std::function<void(const json&)>& emit,
                                const std::atomic<bool>& stopping) {
  const std::string key = download.key();
  auto started = frame(key, "started");
  started["source"] = kSource;
  started["message"] = fmt::format("copying from {}", system_dir_.string());
  emit(started);

  bool paused = false;
  // A model that is already installed skips the copying and goes straight to "done".
  auto result = installed(key) ? std::expected<void, std::string>{} : copy_and_verify(download, emit, stopping, paused);
  // Released before the last frame, so a client that answers "paused" or "done" with a new request
  // is not turned away with 409.
  release(key);
  if (!result) {
    util::log::warn(kLog, "models: download of {} failed: {}", key, result.error());
    auto f = frame(key, "error");
    f["message"] = result.error();
    f["source"] = kSource;
    f["fallback"] = false;
    emit(f);
    return;
  }
  if (paused) {
    util::log::info(kLog, "models: download of {} paused at {:.1f}%", key, download.pct());
    auto f = frame(key, "paused");
    f["pct"] = download.pct();
    emit(f);
    return;
  }
  util::log::info(kLog, "models: {} installed", key);
  auto f = frame(key, "done");
  f["pct"] = 100.0;
  f["source"] = kSource;
  f["fallback"] = false;
  emit(f);
}

// Success and a pause both return without an error; `paused` tells them apart. Whatever was copied
// stays in the partial folder, and the next call resumes from it.
std::expected<void, std::string> ModelLibrary::copy_and_verify(Download& download,
                                                               const std::function<void(const json&)>& emit,
                                                               const std::atomic<bool>& stopping, bool& paused) {
  const std::string key = download.key();
  const auto files = files_of(key);
  uintmax_t total = 0;
  for (const auto& f : files) total += f.size;
  // Also keeps the percentage below from dividing by zero.
  if (total == 0) return std::unexpected(fmt::format("the system model folder {} is empty", system_dir_.string()));
  const fs::path partial = *partial_dir(key);
  const fs::path target = *installed_dir(key);
  std::error_code ec;
  fs::create_directories(partial, ec);
  if (ec) return std::unexpected(fmt::format("create {}: {}", partial.string(), ec.message()));

  uintmax_t copied = 0;
  auto report = [&] {
    const double pct = 100.0 * static_cast<double>(copied) / static_cast<double>(total);
    download.pct_.store(pct);
    auto f = frame(key, "downloading");
    f["pct"] = pct;
    f["source"] = kSource;
    emit(f);
  };
  std::vector<char> buf(kCopyBlock);
  for (const auto& file : files) {
    const fs::path from = system_dir_ / file.relative;
    const fs::path to = partial / file.relative;
    fs::create_directories(to.parent_path(), ec);
    // The length of an earlier copy is the point to resume from: with 4 MiB of a 10 MiB file
    // present, the source is read from 4 MiB on and 6 blocks remain.
    uintmax_t have = fs::exists(to, ec) ? fs::file_size(to, ec) : 0;
    if (ec || have > file.size) have = 0;  // a longer copy is not a prefix: start it again
    std::ifstream in(from, std::ios::binary);
    // Appending keeps the bytes already copied, while truncating clears a copy that was too long.
    std::ofstream out(to, std::ios::binary | (have > 0 ? std::ios::app : std::ios::trunc));
    if (!in) return std::unexpected(fmt::format("open {}", from.string()));
    if (!out) return std::unexpected(fmt::format("open {}", to.string()));
    in.seekg(static_cast<std::streamoff>(have));
    // Bytes from earlier attempts count as well, so progress goes on where it paused instead of
    // starting at 0.
    copied += have;
    uintmax_t left = file.size - have;
    while (left > 0) {
      // Looked at before each block, so a pause or a stop of the server takes effect within one
      // MiB.
      if (stopping.load() || download.pause_requested()) {
        paused = true;
        return {};
      }
      const size_t n = static_cast<size_t>(std::min<uintmax_t>(left, buf.size()));
      in.read(buf.data(), static_cast<std::streamsize>(n));
      // The size matched when the list was made, so a short read means the source changed or
      // failed meanwhile.
      if (static_cast<size_t>(in.gcount()) != n) return std::unexpected(fmt::format("read {}", from.string()));
      out.write(buf.data(), static_cast<std::streamsize>(n));
      if (!out) return std::unexpected(fmt::format("write {}", to.string()));
      left -= n;
      copied += n;
      report();
    }
    // Forces buffered bytes out now, so that a full disk is reported as a write error and not
    // later as a failed check.
    out.flush();
    if (!out) return std::unexpected(fmt::format("write {}", to.string()));
  }

  emit(frame(key, "verifying"));
  for (const auto& file : files) {
    // Hashes the complete file, including parts from earlier attempts, so a resumed copy whose
    // source changed in between is caught here.
    auto got = sha256_file(partial / file.relative);
    if (!got || *got != file.sha256) {
      fs::remove(partial / file.relative, ec);  // the next attempt copies it again
      return std::unexpected(fmt::format("{} did not verify", file.relative.string()));
    }
  }
  const ModelSpec* spec = find(key);
  // The key was found when the download was claimed, so if it is no speech model it is a listed
  // one.
  const json marker = {{"by", "download"}, {"revision", spec ? spec->revision : find_listed(key)->revision}};
  // Written only after all files have verified and before the rename, so the folder never appears
  // under its final name without its marker.
  if (auto w = util::atomic_write(partial / kMarker, marker.dump()); !w) return std::unexpected(w.error().message);
  // A rename cannot replace a folder that has files in it, so an older revision has to go first.
  fs::remove_all(target, ec);
  fs::rename(partial, target, ec);
  if (ec) return std::unexpected(fmt::format("rename {}: {}", partial.string(), ec.message()));
  return {};
}

std::expected<void, ModelRefusal> ModelLibrary::pause(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = running_.find(key);
  if (it == running_.end()) return std::unexpected(ModelRefusal{409, fmt::format("no download of {} in progress", key)});
  // Only leaves a request; the copy loop stops at its next block and "paused" follows then. A
  // request that arrives during the check goes unnoticed and the download still ends with "done".
  it->second->request_pause();
  return {};
}

std::expected<void, ModelRefusal> ModelLibrary::remove(std::string_view key, std::string_view active_key) {
  const ModelSpec* spec = find(key);
  const ListedModel* listed = spec ? nullptr : find_listed(key);
  if (!spec && !(listed && listed->installable)) return std::unexpected(ModelRefusal{404, fmt::format("unknown model {}", key)});
  // The active model's files may be in use by a decoder, so another model has to be made active
  // first.
  if (key == active_key) return std::unexpected(ModelRefusal{409, "cannot delete active model"});
  if (spec && spec->built_in) {
    return std::unexpected(ModelRefusal{409, fmt::format("{} is built in and cannot be deleted", key)});
  }
  if (!models_dir_) return std::unexpected(ModelRefusal{404, fmt::format("{} is not installed", key)});
  {
    std::lock_guard lock(mu_);
    if (running_.contains(key)) {
      return std::unexpected(ModelRefusal{409, fmt::format("download of {} in progress; pause it first", key)});
    }
  }
  std::error_code ec;
  const fs::path dir = *installed_dir(key);
  const fs::path partial = *partial_dir(key);
  // A paused download counts too, so deleting a model that was never finished clears its partial
  // folder.
  if (!fs::exists(dir, ec) && !fs::exists(partial, ec)) {
    return std::unexpected(ModelRefusal{404, fmt::format("{} is not installed", key)});
  }
  fs::remove_all(dir, ec);
  if (ec) return std::unexpected(ModelRefusal{500, fmt::format("remove {}: {}", dir.string(), ec.message())});
  fs::remove_all(partial, ec);
  util::log::info(kLog, "models: {} deleted", key);
  return {};
}

}  // namespace brindor::voice_server
