/*
 * Makes each bundled model's folder match its registry manifest, by keeping it, installing it from
 * the shipped folder or leaving it to the downloader. reconcile_entry judges the existing folder
 * and, where needed, builds a replacement under a temporary name, which is swapped in only after
 * its hashes pass. run_reconcile does this for all entries before it reports any outcome for
 * recording and hand-over. At launch this happens on a detached thread, and Settle carries the
 * outcomes from there to callers that wait with a time limit.
 */
#include "models/bundled_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "util/atomic_write.h"
#include "util/log.h"
#include "util/thread.h"
#include "util/unique_fd.h"

namespace brindor::models::bundled_model {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "brindor::models::bundled_model";
constexpr size_t kReadChunk = 1 << 20;

// ---- registry reading -------------------------------------------------------

bool is_hex64(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// file_digest writes lower-case hex, so with the manifest's hash lowered too, verify can compare
// plain strings.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Runs before the key or a path is joined to a folder, so later code can build paths from them
// without checking again.
std::expected<BundledEntry, std::string> check_entry(registry::Model model) {
  if (model.files.empty()) return std::unexpected(fmt::format("bundled entry {} has no [[model.files]] manifest", model.key));
  // The key becomes one folder directly under the models folder. plain_relative accepts "a/b", so
  // the slash needs its own test.
  if (!plain_relative(model.key) || model.key.find('/') != std::string::npos)
    return std::unexpected(fmt::format("bundled entry key {} is not a plain folder name", nlohmann::json(model.key).dump()));
  for (auto& file : model.files) {
    if (!plain_relative(file.path))
      return std::unexpected(
          fmt::format("bundled entry {} manifest path {} is not plain", model.key, nlohmann::json(file.path).dump()));
    if (!is_hex64(file.sha256))
      return std::unexpected(fmt::format("bundled entry {} sha256 for {} is not 64 hex", model.key, file.path));
    file.sha256 = lower(std::move(file.sha256));
  }
  return BundledEntry{std::move(model.key), std::move(model.revision), std::move(model.files)};
}

// ---- folder helpers ---------------------------------------------------------

bool exists_no_follow(const fs::path& p) {
  // Looks at the link itself, so a link with a missing target still counts as existing; it would
  // be in the way of a rename.
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Removes a link and not what it points to. Errors are swallowed, so a caller that must know the
// result looks again with exists_no_follow.
void remove_no_follow(const fs::path& p) {
  std::error_code ec;
  const auto status = fs::symlink_status(p, ec);
  if (ec || !fs::exists(status)) return;
  if (fs::is_directory(status)) {
    fs::remove_all(p, ec);
  } else {
    fs::remove(p, ec);
  }
}

// Returns an error text, or nullopt on success with the digest in `hex`. The file is read in
// chunks, so memory use does not grow with the model's size.
std::optional<std::string> file_digest(const fs::path& file, std::string& hex) {
  util::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::error_code(errno, std::generic_category()).message();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::string("SHA-256 unavailable");
  std::vector<unsigned char> buffer(kReadChunk);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the read before any data came; it is simply repeated.
      if (errno == EINTR) continue;
      return std::error_code(errno, std::generic_category()).message();
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  hex.clear();
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return std::nullopt;
}

// A missing, malformed or foreign marker just gives false, which costs judge a full hash but does
// not condemn the folder.
bool marker_matches(const fs::path& folder, std::string_view revision) {
  std::ifstream in(folder / kMarkerName, std::ios::binary);
  if (!in) return false;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  const auto it = doc.find("revision");
  // The type is tested before get, which would throw on a value that is not a string.
  return it != doc.end() && it->is_string() && it->get<std::string>() == revision;
}

enum class Judgement { Kept, Bad, Absent };

// The checks run from cheap to dear: existence, sizes, marker, and hashes last. `reason` is filled
// only for Bad.
Judgement judge(const BundledEntry& entry, const fs::path& dest, std::string& reason) {
  std::error_code ec;
  const auto status = fs::status(dest, ec);
  if (ec || !fs::exists(status)) {
    // status follows links, so a dangling link looks absent. It still occupies the name, so it is
    // judged Bad and gets replaced or removed.
    if (fs::is_symlink(fs::symlink_status(dest, ec))) {
      reason = "a broken link";
      return Judgement::Bad;
    }
    return Judgement::Absent;
  }
  if (!fs::is_directory(status)) {
    reason = "not a folder";
    return Judgement::Bad;
  }
  if (auto bad = sizes_match(entry.files, dest)) {
    reason = *bad;
    return Judgement::Bad;
  }
  // Here a marker is written only after verify has passed, so a matching revision spares hashing
  // on later starts.
  if (marker_matches(dest, entry.revision)) return Judgement::Kept;
  if (auto bad = verify(entry.files, dest)) {
    reason = *bad;
    return Judgement::Bad;
  }
  // A folder that cannot be marked is still kept; it will be hashed again next time.
  if (auto marked = write_marker(dest, entry.revision, ServedBy::Folder); !marked)
    util::log::warn(kTarget, "bundled model: {} verified but not marked: {}", entry.key, marked.error().message);
  return Judgement::Kept;
}

// Copies just the files the manifest lists; anything else in the shipped folder stays behind.
std::optional<std::string> copy_manifest(const BundledEntry& entry, const fs::path& src, const fs::path& tmp) {
  std::error_code ec;
  // A failed clone may have left part of a tree here.
  remove_no_follow(tmp);
  fs::create_directories(tmp, ec);
  if (ec) return fmt::format("copy: create {}: {}", tmp.string(), ec.message());
  for (const auto& file : entry.files) {
    const fs::path to = tmp / file.path;
    fs::create_directories(to.parent_path(), ec);
    // Skipped when the parent folder could not be made, so `ec` still holds that first error for
    // the check below.
    if (!ec) fs::copy_file(src / file.path, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return fmt::format("copy: {}: {}", file.path, ec.message());
  }
  return std::nullopt;
}

// Puts `tmp` in the place of `dest` by renames, so `dest` does not hold a half-copied tree.
std::optional<std::string> swap_in(const fs::path& tmp, const fs::path& dest, const fs::path& old) {
  std::error_code ec;
  // A folder cannot be renamed onto one that has contents, so a leftover `old` would block the
  // move below.
  remove_no_follow(old);
  if (!exists_no_follow(dest)) {
    fs::rename(tmp, dest, ec);
    if (ec) return fmt::format("swap in: {}", ec.message());
    return std::nullopt;
  }
  // The current folder is moved aside, not deleted, so that it can be put back if the second
  // rename fails.
  fs::rename(dest, old, ec);
  if (ec) return fmt::format("move the old folder aside: {}", ec.message());
  fs::rename(tmp, dest, ec);
  if (ec) {
    // A separate error code keeps `ec` for the message; the result of moving the folder back is
    // not reported.
    std::error_code back;
    fs::rename(old, dest, back);
    return fmt::format("swap in: {}", ec.message());
  }
  remove_no_follow(old);
  return std::nullopt;
}

// Clone or copy, check, mark, swap; the served word or the refusal.
std::expected<ServedBy, std::string> install(const BundledEntry& entry, const fs::path& src, const fs::path& models,
                                             const Inputs& inputs) {
  const fs::path dest = models / entry.key;
  // The working folders sit beside the final one, as a rename cannot cross file systems.
  const fs::path tmp = models / fmt::format("{}{}", kTmpPrefix, entry.key);
  const fs::path old = models / fmt::format("{}{}", kOldPrefix, entry.key);
  remove_no_follow(tmp);
  ServedBy served = ServedBy::Bundle;
  // A null cloner counts as a refused clone, so cloning is optional and the copy below takes over.
  auto cloned = inputs.cloner ? inputs.cloner->clone_tree(src, tmp)
                              : std::expected<void, std::string>(std::unexpected(std::string("no cloner")));
  if (!cloned) {
    util::log::info(kTarget, "bundled model: clonefile refused for {} ({}); copying", entry.key, cloned.error());
    if (auto failed = copy_manifest(entry, src, tmp)) return std::unexpected(*failed);
    served = ServedBy::BundleCopy;
  }
  // Both ways of filling `tmp` are hashed here, before the swap, so a damaged shipped model does
  // not displace the present folder.
  if (auto bad = verify(entry.files, tmp)) return std::unexpected(*bad);
  // Unlike in judge, a marker that cannot be written refuses the install; it is written before the
  // swap so that it arrives together with the files.
  if (auto marked = write_marker(tmp, entry.revision, served); !marked)
    return std::unexpected(fmt::format("marker: {}", marked.error().message));
  if (auto failed = swap_in(tmp, dest, old)) return std::unexpected(*failed);
  return served;
}

uint64_t manifest_mb(const std::vector<BundledEntry>& entries, std::string_view key) {
  for (const auto& e : entries) {
    if (e.key != key) continue;
    uint64_t total = 0;
    for (const auto& f : e.files) total += f.size;
    // Decimal megabytes, rounded down: 1,999,999 bytes give 1.
    return total / 1000000;
  }
  return 0;
}

}  // namespace

std::string_view served_word(ServedBy served) {
  switch (served) {
    case ServedBy::Folder: return "folder";
    case ServedBy::Bundle: return "bundle";
    case ServedBy::BundleCopy: return "bundle_copy";
    case ServedBy::Download: return "download";
  }
  // Reached only by a value outside the enumeration.
  return "download";
}

// All or nothing: one faulty bundled entry rejects the whole list.
std::expected<std::vector<BundledEntry>, std::string> parse_bundled(std::string_view text) {
  auto models = registry::parse(text);
  if (!models) return std::unexpected(models.error());
  std::vector<BundledEntry> entries;
  for (auto& model : *models) {
    // Skipped before the check, so a model that is not bundled may lack a manifest.
    if (!model.bundled) continue;
    auto entry = check_entry(std::move(model));
    if (!entry) return std::unexpected(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// An unreadable registry becomes an empty list, so reconciling then touches no folder.
std::vector<BundledEntry> bundled_entries(std::string_view registry) {
  auto entries = parse_bundled(registry);
  if (entries) return std::move(*entries);
  util::log::error(kTarget, "bundled model: {}; the downloader serves every model", entries.error());
  return {};
}

// Accepts only paths that stay below the folder they are joined to: "a/b.bin" passes, while "/a",
// "a//b", "a/" and "../b" are refused.
bool plain_relative(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
  // A manifest file of this name would be overwritten by write_marker.
  if (path == kMarkerName) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Returns the first mismatch, or nullopt when all files fit. Files that the manifest does not list
// are ignored.
std::optional<std::string> sizes_match(const std::vector<ManifestFile>& files, const fs::path& folder) {
  for (const auto& file : files) {
    std::error_code ec;
    const fs::path p = folder / file.path;
    const auto status = fs::status(p, ec);
    if (ec || !fs::exists(status)) return fmt::format("{} is missing", file.path);
    if (!fs::is_regular_file(status)) return fmt::format("{} is not a plain file", file.path);
    const auto size = fs::file_size(p, ec);
    if (ec) return fmt::format("{} is missing", file.path);
    if (size != file.size) return fmt::format("{} is {} bytes, the manifest says {}", file.path, size, file.size);
  }
  return std::nullopt;
}

std::optional<std::string> verify(const std::vector<ManifestFile>& files, const fs::path& folder) {
  // Comparing sizes first spares reading large files when one is missing or cut short.
  if (auto bad = sizes_match(files, folder)) return bad;
  std::string hex;
  for (const auto& file : files) {
    if (auto failed = file_digest(folder / file.path, hex)) return fmt::format("{}: {}", file.path, *failed);
    if (hex != file.sha256) return fmt::format("{} fails its SHA-256", file.path);
  }
  return std::nullopt;
}

// marker_matches reads back just the revision; "by" records where the folder came from.
std::expected<void, util::IoError> write_marker(const fs::path& folder, std::string_view revision, ServedBy served) {
  nlohmann::ordered_json marker;
  marker["by"] = served_word(served);
  marker["revision"] = revision;
  return util::atomic_write(folder / kMarkerName, marker.dump());
}

std::optional<fs::path> bundle_models_root_of(const fs::path& executable) {
  if (!executable.has_parent_path()) return std::nullopt;
  // For "/opt/x/bin/app" this is "/opt/x/bin/../share/brindor/models"; the ".." is left in the
  // path.
  const fs::path root = executable.parent_path() / ".." / "share" / "brindor" / "models";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::nullopt;
  return root;
}

std::optional<fs::path> bundle_models_root() {
  std::error_code ec;
  // Linux keeps this link to the running executable, so the result does not depend on the working
  // folder or on how the program was called.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return bundle_models_root_of(exe);
}

Outcome reconcile_entry(const BundledEntry& entry, const Inputs& inputs) {
  const auto start = std::chrono::steady_clock::now();
  const fs::path& models = inputs.models_dir;
  const fs::path dest = models / entry.key;
  // Working folders left by an interrupted run are cleared even when the model's own folder turns
  // out to be good.
  remove_no_follow(models / fmt::format("{}{}", kTmpPrefix, entry.key));
  remove_no_follow(models / fmt::format("{}{}", kOldPrefix, entry.key));
  // Starts as Download, so every path that does not set `served` leaves the model to the
  // downloader.
  Outcome outcome{entry.key, std::nullopt, {}, false, ServedBy::Download};
  auto finish = [&] {
    outcome.elapsed = std::chrono::steady_clock::now() - start;
    return outcome;
  };

  std::string reason;
  const Judgement judged = judge(entry, dest, reason);
  if (judged == Judgement::Kept) {
    outcome.served = ServedBy::Folder;
    return finish();
  }
  if (judged == Judgement::Bad) util::log::warn(kTarget, "bundled model: the {} folder fails its check ({})", entry.key, reason);

  std::error_code ec;
  // A model without a shipped folder is no refusal: `refusal` stays empty and no failure is
  // recorded for it.
  if (inputs.shipped_root && fs::is_directory(*inputs.shipped_root / entry.key, ec)) {
    fs::create_directories(models, ec);
    if (ec) {
      outcome.refusal = fmt::format("models folder: {}", ec.message());
    } else if (auto served = install(entry, *inputs.shipped_root / entry.key, models, inputs)) {
      outcome.served = *served;
      return finish();
    } else {
      outcome.refusal = served.error();
      util::log::error(kTarget, "bundled model: the bundled {} was refused ({}); the downloader serves", entry.key,
                       *outcome.refusal);
      remove_no_follow(models / fmt::format("{}{}", kTmpPrefix, entry.key));
    }
  }
  // Reached when nothing could be installed. A bad folder is removed here, while an absent one
  // needs nothing.
  if (judged == Judgement::Bad) {
    remove_no_follow(dest);
    // Looks again because the removal reports no errors; the hand-over later depends on this flag.
    outcome.bad_folder_removed = !exists_no_follow(dest);
  }
  return finish();
}

// Turns outcomes into download records and hand-overs. Both callbacks are optional, and a kept
// folder causes neither.
void bundled_model_settled(const std::vector<Outcome>& outcomes, const Inputs& inputs) {
  for (const auto& outcome : outcomes) {
    if (outcome.served == ServedBy::Bundle || outcome.served == ServedBy::BundleCopy) {
      if (inputs.record_download)
        inputs.record_download({outcome.key, "completed", std::string(served_word(outcome.served)),
                                std::chrono::duration<double>(outcome.elapsed).count(), false});
      continue;
    }
    if (outcome.served != ServedBy::Download) continue;
    if (outcome.refusal && inputs.record_download)
      inputs.record_download({outcome.key, "failed", "bundle", std::nullopt, true});
    // Only a model whose bad folder is really gone is handed over; one that was merely absent is
    // not.
    if (!outcome.bad_folder_removed || !inputs.hand_over) continue;
    auto handed = inputs.hand_over(outcome.key);
    if (!handed) {
      // The reply has three cases: an error is logged as a warning, true as a hand-over, and false
      // passes silently.
      util::log::warn(kTarget, "bundled model: could not hand {} to the downloader: {}", outcome.key, handed.error());
    } else if (*handed) {
      util::log::info(kTarget, "bundled model: {} handed to the downloader (onboarding intent)", outcome.key);
    }
  }
}

std::vector<Outcome> run_reconcile(const Inputs& inputs) {
  const auto entries = bundled_entries(inputs.registry);
  std::vector<Outcome> outcomes;
  // Every entry is finished before the first record or hand-over is made.
  for (const auto& entry : entries) outcomes.push_back(reconcile_entry(entry, inputs));
  for (const auto& o : outcomes) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(o.elapsed).count();
    util::log::info(kTarget, "bundled model: {} ({} MB) served by {} in {} ms{}{}", o.key, manifest_mb(entries, o.key),
                    served_word(o.served), ms, o.refusal ? fmt::format("; bundle refused: {}", *o.refusal) : "",
                    o.bad_folder_removed ? "; a bad folder was removed" : "");
  }
  bundled_model_settled(outcomes, inputs);
  return outcomes;
}

// Only the first caller gets true, so the work is started once per Settle.
bool Settle::begin() {
  std::lock_guard lock(mu_);
  if (phase_ != Phase::NotStarted) return false;
  phase_ = Phase::Running;
  return true;
}

void Settle::finish(std::vector<Outcome> outcomes) {
  {
    std::lock_guard lock(mu_);
    phase_ = Phase::Settled;
    outcomes_ = std::move(outcomes);
  }
  // Notified after the lock is released, so a woken waiter does not at once block on the mutex.
  settled_.notify_all();
}

// Returns nullopt both when nothing was started, without waiting, and when the limit passes. An
// empty list means settled with no outcomes.
std::optional<std::vector<Outcome>> Settle::wait_settled(std::chrono::milliseconds limit) {
  // Fixed before locking, so time spent getting the mutex counts towards the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mu_);
  if (phase_ == Phase::NotStarted) return std::nullopt;
  // The predicate covers false wake-ups and a finish that came before the wait.
  if (!settled_.wait_until(lock, deadline, [&] { return phase_ == Phase::Settled; })) {
    util::log::warn(kTarget, "bundled model: reconcile still running after {}s; going on",
                    std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    return std::nullopt;
  }
  return outcomes_;
}

std::function<void()> spawn_gate(std::shared_ptr<Settle> settle, std::chrono::milliseconds limit) {
  // The result is dropped: the gate delays its caller for at most about `limit` and then lets it
  // go on in any case. The shared pointer keeps the Settle alive as long as the gate exists.
  return [settle = std::move(settle), limit] { (void)settle->wait_settled(limit); };
}

void start_at_launch(std::shared_ptr<Settle> settle, Inputs inputs) {
  if (!settle->begin()) return;
  // The thread is detached and outlives this call, so it owns its inputs and shares ownership of
  // the Settle.
  auto thread = util::spawn_named("bundled-model", [settle, inputs = std::move(inputs)] {
    settle->finish(run_reconcile(inputs));
  });
  if (!thread) {
    util::log::error(kTarget, "bundled model: reconcile thread did not start ({})", thread.error().message);
    // Settles with no outcomes, as waiters would otherwise sit out their whole limit.
    settle->finish({});
    return;
  }
  thread->detach();
}

// Reports the first outcome only. No outcomes yet and an empty list give the same reply, with null
// members.
util::OrderedJson status_json(const std::optional<std::vector<Outcome>>& outcomes) {
  nlohmann::ordered_json reply;
  if (outcomes && !outcomes->empty()) {
    const auto& first = outcomes->front();
    reply["key"] = first.key;
    reply["served"] = served_word(first.served);
    // True for a kept or installed folder; false while the model is left to the downloader.
    reply["verified"] = first.served != ServedBy::Download;
  } else {
    reply["key"] = nullptr;
    reply["served"] = nullptr;
    reply["verified"] = false;
  }
  return reply;
}

}  // namespace brindor::models::bundled_model
