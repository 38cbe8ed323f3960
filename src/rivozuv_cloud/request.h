#pragma once
// What a cloud vocabulary run sends: the dictations chosen (the new ones
// since the last call, then earlier ones for context, within one character
// budget), the ids they go out under, and the request body with the map from
// id to text that the grounding checks citations against.
//
// select_request picks the new dictations since the watermark and earlier ones above the read floor within
// one 60,000-character budget, skipping blank rows and dictations into excluded applications (exclusions.h);
// build_body_with renders them with their ids beside the dictionary context and the fixed instructions
// (prompt.h); the body is a util::Json map, so its keys go out in byte order.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rivozuv_cloud/prompt.h"
#include "rivozuv_cloud/state.h"
#include "util/json.h"

namespace brindor::history {
class History;
}
namespace brindor::dictionary::route {
class Route;
}

namespace brindor::rivozuv_cloud {

// One dictation as the cloud run sees it.
struct Row {
  std::string text;            // as the history holds it
  std::optional<std::string> app;  // the application it went to
  int64_t ts = 0;              // Unix seconds
  bool operator==(const Row&) const = default;
};

inline constexpr size_t kMaxRequestChars = 60'000;
inline constexpr int64_t kReadWindowSeconds = 2'592'000;  // 30 days
inline constexpr size_t kEarlierWordBudget = 2'000;

// Every history row, newest first.
std::vector<Row> rows_from_history(const history::History& history);
// The live terms, then (on the database route) the turned-off and the
// correction-only words; the first spelling of each key, in order.
std::vector<std::string> cloud_existing_terms(const dictionary::route::Route& route);
// "About the user: I am a {}. I dictate {}." from the parts given; empty without any.
std::string about_line(const Profile& profile);

// The new rows (after after_ts, within 30 days, not blank, not excluded) that
// fit the character budget newest first, the newest always; oldest first.
std::vector<Row> select_rows(const std::vector<Row>& rows, int64_t after_ts, int64_t now);

// How many rows select_rows could choose from before the character budget.
size_t count_new_rows(const std::vector<Row>& rows, int64_t after_ts, int64_t now);

struct RequestRows {
  std::vector<Row> fresh;    // oldest first
  std::vector<Row> earlier;  // oldest first
};
// The new rows, and earlier rows above the read floor within the word budget
// and the characters the new rows leave.
RequestRows select_request(const std::vector<Row>& rows, const CloudState& state, int64_t now, size_t word_budget);

struct RequestBody {
  util::Json body;
  std::map<std::string, std::string> transcripts;  // id -> the row's text as the history holds it
};
// The earlier rows go out as old_id(0), ..., the new ones as new_id(0), ... (run_helpers.h).
RequestBody build_body_with(const std::vector<Row>& fresh, const std::vector<Row>& earlier, const VocabContext& context);

}  // namespace brindor::rivozuv_cloud
