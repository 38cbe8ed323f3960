/*
 * Builds a finished meeting's JSON records in memory and writes them to disk as one recording
 * folder. The two builders only return values, and the placing function turns those and a ready
 * audio file into files. Nothing cross-checks the parts, so the caller passes the same id to each
 * and keeps the bookmark count in step with the bookmarks it places.
 */
#pragma once
// Finished in-person meetings laid out in a HOME's store as the samples are,
// for the meeting page's window test and its hand-run measure.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_home.h"
#include "util/json.h"

namespace brindor::shell::gtk::testing {

inline util::Json meeting_manifest(const std::string& id, const std::string& title, uint64_t length_ms,
                                   bool transcribed, uint32_t bookmarks) {
  // The flag sets three fields together: true gives state "final", revision 1 and one speaker,
  // false gives "none", 0 and 0. The length serves both the meeting and its one stream, so 60000
  // makes each a minute long whatever the audio file really lasts.
  return {{"schema", 1},
          {"id", id},
          {"title", title},
          {"created_at", "2026-03-03T09:00:00+01:00"},
          {"duration_ms", length_ms},
          {"state", "stopped"},
          {"ended_reason", "stopped"},
          {"source", {{"kind", "in_person"}, {"detail", util::Json::object()}}},
          {"streams", util::Json::array({{{"id", "input"}, {"origin", "mic"}, {"file", "audio/input.m4a"},
                                          {"duration_ms", length_ms}, {"opened_at_ms", 0},
                                          {"muted_spans_ms", util::Json::array()}}})},
          {"transcript", {{"state", transcribed ? "final" : "none"}, {"revision", transcribed ? 1 : 0}}},
          {"counts", {{"bookmarks", bookmarks}, {"speakers", transcribed ? 1 : 0}}},
          {"made_with", {{"app_version", "test"}, {"dev", true}}}};
}

// A final transcript of one input speaker with these segments.
inline util::Json meeting_transcript(const std::string& id, util::Json segments, const std::string& finished_at) {
  // The one speaker, spk_input, points at the stream id "input" from the manifest, so segments
  // should name spk_input. They are stored unchecked.
  return {{"schema", 1},
          {"recording_id", id},
          {"revision", 1},
          {"state", "final"},
          {"language", "en"},
          {"made_by",
           {{"path", "local"}, {"recognizer", "test"}, {"separator", nullptr}, {"echo", "none"},
            {"finished_at", finished_at}}},
          {"speakers", util::Json::array({{{"id", "spk_input"}, {"stream", "input"}, {"kind", "stream"},
                                           {"index", nullptr}, {"name", nullptr}}})},
          {"segments", std::move(segments)}};
}

// One recording folder under `data`'s store, owner-only, with its input kept as `m4a`.
inline void place_meeting(const std::filesystem::path& data, const std::string& id, const util::Json& record,
                          const std::filesystem::path& m4a, const std::optional<std::string>& transcript,
                          const std::optional<util::Json>& bookmarks) {
  namespace fs = std::filesystem;
  const fs::path folder = data / "recordings" / id;
  fs::create_directories(folder / "audio");
  // Directories are created with modes cut by the umask, so the owner-only mode is set explicitly.
  for (const fs::path& f : {data / "recordings", folder, folder / "audio"}) ::chmod(f.c_str(), 0700);
  brindor::testing::write_file(folder / "recording.json", record.dump(2));
  // Written byte for byte, unlike the bookmarks, so the text need not be valid JSON.
  if (transcript) brindor::testing::write_file(folder / "transcript.json", *transcript);
  if (bookmarks) brindor::testing::write_file(folder / "bookmarks.json", bookmarks->dump(2));
  fs::copy_file(m4a, folder / "audio" / "input.m4a", fs::copy_options::overwrite_existing);
  // Runs after all the writes; for an optional file that does not exist chmod just fails, and the
  // result is ignored.
  for (const char* name : {"recording.json", "transcript.json", "bookmarks.json", "audio/input.m4a"}) {
    ::chmod((folder / name).c_str(), 0600);
  }
}

}  // namespace brindor::shell::gtk::testing
