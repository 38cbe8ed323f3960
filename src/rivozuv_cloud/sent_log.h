#pragma once
// The sent log of developer builds: every request sent to the language model,
// with its exact body, in one file per local day under rivozuv-cloud/sent in
// the data folder. Nothing reads it back but a person inspecting it; clearing
// the history text removes the folder. It holds whole transcripts, so its
// folders are 0700 and its files 0600.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindor::rivozuv_cloud {

struct SentRun {
  std::string sent_at;   // RFC 3339, local offset
  std::string model;
  std::string request;   // the body exactly as sent
  uint32_t risk_mentions = 0;
  uint32_t old_window_risk_mentions = 0;
  bool operator==(const SentRun&) const = default;
};

struct SentDay {
  std::string day;  // "%Y-%m-%d"
  std::vector<SentRun> runs;  // oldest first
  bool operator==(const SentDay&) const = default;
};

enum class SentLogError { BadDay, Folder, Encode, Write };
// "bad day", "sent log folder", "sent log encode", "sent log write".
std::string_view sent_log_error_text(SentLogError error);

// rivozuv-cloud/sent in the application data folder.
std::filesystem::path sent_dir();

// Exactly "DDDD-DD-DD" (digits and dashes; the calendar is not checked).
bool is_day_key(std::string_view day);

// The day file's text, and back; none when the text breaks the day file's rules.
std::optional<std::string> sent_day_text(const SentDay& day);
std::optional<SentDay> parse_sent_day(std::string_view text);

// Appends the run to the day's file in dir ("<day>.json"), creating the folder;
// a missing or unreadable day file starts afresh. The day is checked before
// any path is built from it.
std::expected<void, SentLogError> append_sent_in(const std::filesystem::path& dir, std::string_view day,
                                                 const SentRun& run);

}  // namespace brindor::rivozuv_cloud
