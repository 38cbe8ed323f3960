#pragma once
// A meeting written out for the user: a Markdown document (facts, bookmarks
// with what was said under them, the transcript by speaker) or a JSON file of
// its bookmarks. `export` is a keyword, so the namespace is `exports`.
//
//   auto [name, content] = exports::build(store, id, ExportFormat::Markdown).value();
//   exports::export_with(store, id, ExportFormat::Markdown, chosen_path);
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recordings/model/bookmarks.h"
#include "recordings/model/enums.h"
#include "recordings/model/manifest.h"
#include "recordings/model/transcript.h"
#include "recordings/store/store.h"

namespace brindor::recordings::exports {

using model::RecError;

enum class ExportReply { Saved, Cancelled };
std::string_view word(ExportReply reply);  // "saved", "cancelled"

struct Built {
  std::string file_name;
  std::string content;
  bool operator==(const Built&) const = default;
};

// The suggested file's name and the content, from the records as the store reads them.
std::expected<Built, RecError> build(const store::Store& store, std::string_view id, model::ExportFormat format);

// Built again; Cancelled without a path; else the content replaces the file
// at the path whole (a temporary beside it renamed over it), failed "io" when
// it cannot, with a file that was there left as it was.
std::expected<ExportReply, RecError> export_with(const store::Store& store, std::string_view id,
                                                 model::ExportFormat format,
                                                 const std::optional<std::filesystem::path>& path);

// ---- what the two forms are made of, for tests ----

// The title made safe for a file name: "Recording" when nothing is left.
std::string suggested_stem(std::string_view title);
std::string file_name_for(std::string_view title, model::ExportFormat format);
// MM:SS up to 3,599,999 ms, H:MM:SS from 3,600,000 ms.
std::string time_text(uint64_t ms);
// The manifest's created_at as "%Y-%m-%d %H:%M" in its own offset; the text itself when it does not parse.
std::string date_text(std::string_view created_at);
std::string_view source_label(model::SourceKind kind);

std::vector<size_t> visible_segments(const model::Transcript& t);
// The words of those segments that start inside [start_ms, end_ms), joined with spaces.
std::string words_in_span(const model::Transcript& t, const std::vector<size_t>& segments, uint64_t start_ms,
                          uint64_t end_ms);
// The input segments overlapping the bookmark's note; none without a note.
std::vector<size_t> note_segments(const model::Transcript& t, const model::Bookmark& b);

std::expected<std::string, RecError> json_form(const model::Manifest& m, const model::BookmarkFile& f,
                                               const std::optional<model::Transcript>& t);
std::string markdown_form(const model::Manifest& m, const model::BookmarkFile& f, const model::Transcript& t);

}  // namespace brindor::recordings::exports
