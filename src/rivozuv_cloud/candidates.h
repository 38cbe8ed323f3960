#pragma once
// Turning a grounded reply into suggestion queue rows: one row per surviving
// heard -> meant proposal, highest confidence first, with its kind, the
// timestamps of the dictations that show it and a short context. On the way
// the replacement test stops pairs of everyday words that would rewrite
// ordinary speech, and turns some into terms to learn instead.
//
// Also the small helpers on rows and suggestion documents that the run and
// the acceptance of suggestions share. Pure; any thread.
//
// candidates_from turns the kept pairs and terms into queue rows; also evidence_only_in, split_candidates and
// words_of. Pure: the lexicon is looked up before.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rivozuv_cloud/ground.h"
#include "rivozuv_cloud/replacement.h"
#include "rivozuv_cloud/request.h"
#include "rivozuv_cloud/words.h"
#include "util/json.h"

namespace brindor::rivozuv_cloud::candidates {

inline constexpr size_t kContextChars = 140;
inline constexpr size_t kMinContextPad = 12;

struct Proposal {
  std::string heard;
  std::string meant;
  std::string reason;
  std::vector<std::string> evidence;
  double confidence = 0;
  bool is_pair = false;
};

struct Options {
  // Null: no list, every word counts as ordinary.
  std::shared_ptr<const words::WordList> word_list;
  bool replacement_test = true;
  bool single_dictation = true;
};

struct Candidates {
  std::vector<util::Json> rows;  // highest confidence first
  std::vector<std::string> promoted_keys;
  uint32_t gated = 0;
  uint32_t promoted = 0;
};

// id -> the position of its row in `rows`.
using IdMap = std::map<std::string, size_t>;

Candidates candidates_from(const ground::Grounded& grounded, const std::vector<Row>& rows, const IdMap& id_map,
                           const std::vector<std::string>& skip_keys, const words::Lexicon& lexicon,
                           const Options& options, const replacement::Dictionary& dictionary);

// The proposals of step one, in reply order (pairs, then each term's forms).
std::vector<Proposal> proposals_of(const ground::Grounded& grounded);

// The snippet around [start, end) of the text: at most 140 characters, "..." where it was cut.
std::string context_window(std::u32string_view text, size_t start, size_t end);

// Whether every integer of the row's "evidence_ts" (there being at least one) is in the set.
bool evidence_only_in(const util::Json& row, const std::set<int64_t>& timestamps);

// The document twice: "candidates" holding the rows whose pair key is listed,
// then the rest; none when no row is listed or there is no candidates array.
std::optional<std::pair<util::Json, util::Json>> split_candidates(const util::Json& document,
                                                                  const std::vector<std::string>& keys);

// The white-space separated words of every row's text.
uint64_t words_of(const std::vector<Row>& rows);

}  // namespace brindor::rivozuv_cloud::candidates
