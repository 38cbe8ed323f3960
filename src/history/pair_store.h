#pragma once
// The WAV-plus-JSON pair store behind the archive and the failed-clip store:
// one folder of "<id>.wav" (the 44-byte WAV form) and "<id>.json" (the
// record as pretty JSON). The WAV is written first, through "<id>.wav.tmp",
// fsync and rename; the sidecar after it through util::atomic_write. A pair
// is listed only while its sidecar reads and its WAV exists. Ids that are
// not plain names (util::is_safe_record_id) touch no file.
//
// The stores differ in their record, their log wording and the text of a
// short WAV; a Layout names those. Sorting, carries and extra files stay with
// each store.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "history/clip_audio.h"
#include "history/store_files.h"
#include "util/error.h"
#include "util/json.h"

namespace brindor::history::pair_store {

template <class Record>
struct Layout {
  std::string_view name;       // the first word of the store's log lines: "archive", "pending"
  std::string_view target;     // the log target
  std::string_view short_wav;  // the error of a WAV shorter than its header
  std::expected<Record, std::string> (*parse)(std::string_view text);
};

inline constexpr std::string_view kInvalidSessionId = "invalid session id";

// The fields both stores' records begin with, in their stored order.
struct ClipHead {
  std::string session_id;
  int64_t captured_at = 0;
  uint64_t duration_ms = 0;
  uint16_t peak = 0;
  std::string language;
};
// Reads them from a record object, failing with the first field's reason.
std::expected<ClipHead, std::string> read_clip_head(const util::Json& record);
void write_clip_head(util::OrderedJson& record, const std::string& session_id, int64_t captured_at,
                     uint64_t duration_ms, uint16_t peak, const std::string& language);

// EINVAL "invalid session id" for an id that is not a plain name.
std::expected<void, util::IoError> check_id(const std::string& id);
std::filesystem::path file_in(const std::filesystem::path& dir, const std::string& id, std::string_view ext);
// The record as pretty JSON, owner-only; an unencodable text fails with code 0.
std::expected<void, util::IoError> write_json(const std::filesystem::path& path, const util::OrderedJson& record);
// Removes a file (a missing one counts as removed); a failure is logged.
void remove_logged(std::string_view target, std::string_view name, const std::filesystem::path& path);
// Logs a sidecar that read_sidecars passed over: a damaged one hides its
// clip, which is said once a run for each file; one without its WAV at debug level.
void log_skip(std::string_view target, std::string_view name, store_files::SidecarSkip why,
              const std::filesystem::path& path, std::string_view reason);

template <class Record>
class PairStore {
 public:
  PairStore(const Layout<Record>& layout, std::filesystem::path dir) : layout_(layout), dir_(std::move(dir)) {}

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path wav(const std::string& id) const { return file_in(dir_, id, ".wav"); }
  std::filesystem::path sidecar(const std::string& id) const { return file_in(dir_, id, ".json"); }
  std::filesystem::path file(const std::string& id, std::string_view ext) const { return file_in(dir_, id, ext); }

  // The clip's WAV; with `no_replace` an existing one is refused (EEXIST).
  std::expected<void, util::IoError> write_wav(const std::string& id, std::span<const uint8_t> samples,
                                               bool no_replace) const {
    if (auto ok = check_id(id); !ok) return ok;
    return clip_audio::write_clip(wav(id), file_in(dir_, id, ".wav.tmp"), samples, no_replace);
  }

  // The samples of the clip's WAV, less its header.
  std::expected<std::vector<uint8_t>, util::IoError> load_pcm(const std::string& id) const {
    if (auto ok = check_id(id); !ok) return std::unexpected(ok.error());
    return clip_audio::read_samples(wav(id), layout_.short_wav);
  }

  std::expected<void, util::IoError> write_sidecar(const std::string& id, const Record& record) const {
    if (auto ok = check_id(id); !ok) return ok;
    return write_json(sidecar(id), record.to_json());
  }

  std::expected<Record, util::IoError> read_sidecar(const std::string& id) const {
    if (auto ok = check_id(id); !ok) return std::unexpected(ok.error());
    auto text = store_files::read_file(sidecar(id));
    if (!text) return std::unexpected(text.error());
    auto record = layout_.parse(*text);
    if (!record) return std::unexpected(util::IoError{0, std::move(record.error())});
    return std::move(*record);
  }

  // Every pair whose sidecar reads, names a plain id and has its WAV; folder order.
  std::vector<Record> list() const {
    return store_files::read_sidecars<Record>(
        dir_, layout_.parse,
        [this](store_files::SidecarSkip why, const std::filesystem::path& path, std::string_view reason) {
          log_skip(layout_.target, layout_.name, why, path, reason);
        });
  }

  // Removes the id's files of the given endings; nothing for an id that is not a plain name.
  void remove(const std::string& id, std::span<const std::string_view> extensions) const {
    if (!check_id(id)) return;
    for (std::string_view ext : extensions) remove_logged(layout_.target, layout_.name, file_in(dir_, id, ext));
  }

 private:
  Layout<Record> layout_;
  std::filesystem::path dir_;
};

}  // namespace brindor::history::pair_store
