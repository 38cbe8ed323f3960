/*
 * Stores a clip's true transcript in its sidecar and gathers comparison results into one JSON
 * object. Labelling checks its input first, then reads, changes and rewrites the record; listing
 * takes no lock and skips what it cannot use.
 */
#include "history/labels.h"

#include "history/archive.h"
#include "history/archive_lock.h"
#include "history/store_files.h"
#include "util/text.h"
#include "util/text_bound.h"
#include "util/utf8.h"

namespace brindor::history::archive {

namespace {

constexpr std::string_view kComparisonEnding = ".comparison.json";

}  // namespace

std::expected<void, std::string> set_label_in(const std::filesystem::path& dir, const std::string& session_id,
                                              std::string_view ground_truth, bool keep_history, int64_t now) {
  if (!keep_history) return std::unexpected(std::string(kLabelsNeedHistory));
  // Trimming comes first, so surrounding blanks do not count towards the length limit.
  const std::string label(util::trim(ground_truth));
  if (auto too_long = util::longer_than("the label", label, kMaxLabelChars)) return std::unexpected(std::move(*too_long));
  if (auto nul = util::holds_nul("the label", label)) return std::unexpected(std::move(*nul));
  // Held from the read to the write, so another holder of this clip's lock cannot change the
  // record in between and have that change overwritten.
  ClipLock lock(dir, session_id);
  // The read's own error names the file's path in the data folder.
  auto entry = read_sidecar(dir, session_id);
  if (!entry) return std::unexpected(clip_not_found(session_id));
  entry->ground_truth = label;
  entry->labeled_at = now;
  if (auto written = write_sidecar_atomic(dir, session_id, *entry); !written) {
    return std::unexpected(written.error().message);
  }
  return {};
}

util::Json list_comparisons_in(const std::filesystem::path& dir) {
  util::Json out = util::Json::object();
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // The name becomes a JSON key, and a strict dump throws on a key that is not valid UTF-8.
    if (!name.ends_with(kComparisonEnding) || !util::is_valid_utf8(name)) continue;
    auto text = store_files::read_file(it->path());
    if (!text) continue;
    // With exceptions off, bad JSON comes back as a discarded value.
    auto doc = util::Json::parse(*text, nullptr, false);
    if (doc.is_discarded()) continue;
    out[name.substr(0, name.size() - kComparisonEnding.size())] = std::move(doc);
  }
  return out;
}

}  // namespace brindor::history::archive
