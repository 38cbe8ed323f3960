#pragma once
// A History on a temporary HOME with a manual clock, and the file helpers the
// trash tests share.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "history/history.h"
#include "history_fixture.h"

namespace brindor::history::test {

inline constexpr int64_t kStartMs = 1'750'000'000'000;

class TrashTest : public HomeTest {
 protected:
  TrashTest();

  History make_history();
  std::filesystem::path history_path() const { return data_dir() / "history.jsonl"; }
  std::filesystem::path archive_folder() const { return data_dir() / "archive"; }
  void advance(std::chrono::milliseconds d) { clock_.advance(d); }
  uint64_t now_ms() const;

  // A compact history line of a row with this ts, text and session.
  static std::string line_of(int64_t ts, const std::string& text, const std::optional<std::string>& session = {});
  void put_history(const std::vector<std::string>& lines) const;
  // A clip's WAV and sidecar (and its comparison file when asked) in `dir`.
  static void put_clip(const std::filesystem::path& dir, const std::string& stem, bool comparison = false,
                       int64_t captured_at = 0, bool labelled = false);
  static bool clip_in(const std::filesystem::path& dir, const std::string& stem);

  util::ManualClock clock_;
  History history_;
};

// Every file under `dir` with its bytes, by path relative to it.
std::map<std::string, std::string> tree_of(const std::filesystem::path& dir);

}  // namespace brindor::history::test
