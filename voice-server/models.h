#pragma once
// The speech models of the application's registry, and their installation.
//
// Every speech entry is the pocketsphinx US English model with the decoder
// settings of its tier. A language-model entry installs the recogniser's own
// n-gram language model (the shipped folder's en-us.lm.bin) and is listed as
// installed, but nothing here runs it; aligner entries are only listed. The
// shipped entry is served from the copy the application installed in the
// models folder, or read in place from the system's model folder while there
// is none; the others are installed by a "download" that copies their files
// of the shipped folder with real progress, checks them against the
// registry's SHA-256 digests, marks the folder verified and moves it into
// place. Nothing is fetched from the network.
//
//   <models>/<key>/                  an installed model (the system layout)
//   <models>/<key>/.brindor-verified marker: {"by":...,"revision":<the entry's revision>}
//   <models>/.download-<key>/        a download in progress or paused
//
// Thread-safe. A download runs on its caller's thread and can be paused from
// any other; a paused download resumes where it stopped.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "voice-server/recognizer.h"

namespace brindor::voice_server {

struct ModelSpec {
  std::string key;
  std::string display_name;
  std::string tier;  // "fast", "balanced" or "accurate"
  bool is_default = false;
  bool built_in = false;  // the shipped entry; neither downloaded nor deleted
  std::string revision;
  double ram_factor = 1.0;  // search memory relative to the balanced settings
  std::vector<std::pair<std::string, std::string>> decoder_options;
};

// An entry that cannot run here (a language model or an aligner); a
// language model can still be installed.
struct ListedModel {
  std::string key;
  std::string display_name;
  std::string tier;
  std::string revision;
  bool installable = false;
};

// A refusal of a model action: the HTTP status and the `detail` text.
struct ModelRefusal {
  unsigned status;
  std::string detail;
};

class ModelLibrary {
 public:
  // `registry`: the registry text; the application's by default.
  ModelLibrary(std::optional<std::filesystem::path> models_dir, std::filesystem::path system_dir,
               std::string_view registry = {});

  const std::vector<ModelSpec>& specs() const { return specs_; }
  // The registry's default speech model (the shipped one).
  const std::string& default_key() const { return default_key_; }
  const ModelSpec* find(std::string_view key) const;
  bool installed(std::string_view key) const;
  std::optional<DecoderFiles> decoder_files(std::string_view key) const;
  // The model a tier setting asks for, when it is installed; the default otherwise.
  std::string key_for_tier(std::string_view tier) const;

  // One catalog row per model with the keys the application reads.
  nlohmann::json catalog_rows(std::string_view active_key, bool serving) const;
  // The rows of the entries of `tier` ("llm" or "aligner").
  nlohmann::json listed_rows(std::string_view tier) const;
  std::vector<std::string> downloading() const;

  // A download is claimed before its stream starts, so that a second request
  // is refused with 409 before any byte is copied.
  class Download;
  std::expected<std::shared_ptr<Download>, ModelRefusal> claim_download(std::string_view key);
  // Runs a claimed download to its end; `emit` receives each progress frame
  // (phase started, downloading, verifying, done, paused or error).
  void run_download(Download& download, const std::function<void(const nlohmann::json&)>& emit,
                    const std::atomic<bool>& stopping);
  std::expected<void, ModelRefusal> pause(std::string_view key);
  std::expected<void, ModelRefusal> remove(std::string_view key, std::string_view active_key);

 private:
  struct SourceFile {
    std::filesystem::path relative;
    uintmax_t size;
    std::string sha256;
  };
  std::vector<SourceFile> source_files() const;
  const ListedModel* find_listed(std::string_view key) const;
  // The files of the shipped folder a download of `key` copies.
  std::vector<SourceFile> files_of(std::string_view key) const;
  bool language_model_installed(const ListedModel& model) const;
  std::optional<std::filesystem::path> installed_dir(std::string_view key) const;
  std::optional<std::filesystem::path> partial_dir(std::string_view key) const;
  std::optional<double> partial_pct(std::string_view key) const;
  void release(std::string_view key);
  std::expected<void, std::string> copy_and_verify(Download& download,
                                                   const std::function<void(const nlohmann::json&)>& emit,
                                                   const std::atomic<bool>& stopping, bool& paused);

  std::optional<std::filesystem::path> models_dir_;
  std::filesystem::path system_dir_;
  std::vector<ModelSpec> specs_;
  std::vector<ListedModel> listed_;
  std::vector<SourceFile> manifest_;  // the shipped entry's files
  std::string default_key_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Download>, std::less<>> running_;
};

class ModelLibrary::Download {
 public:
  explicit Download(std::string key) : key_(std::move(key)) {}
  const std::string& key() const { return key_; }
  void request_pause() { pause_.store(true); }
  bool pause_requested() const { return pause_.load(); }
  double pct() const { return pct_.load(); }

 private:
  friend class ModelLibrary;
  std::string key_;
  std::atomic<bool> pause_{false};
  std::atomic<double> pct_{0};
};

}  // namespace brindor::voice_server
