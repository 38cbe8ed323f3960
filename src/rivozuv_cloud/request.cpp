/*
 * Chooses the dictations one cloud request carries and builds its body. History rows are filtered
 * by age, blankness and application, taken newest first until a budget is spent, and handed on
 * oldest first. select_request fills the new rows first and gives earlier rows only the characters
 * left over. build_body_with then gives both lists their ids and keeps the text behind each id.
 * Lengths are counted in Unicode scalars, not bytes.
 */
#include "rivozuv_cloud/request.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "dictionary/route.h"
#include "history/history.h"
#include "rivozuv_cloud/exclusions.h"
#include "rivozuv_cloud/run_helpers.h"
#include "rivozuv_cloud/user_vocab.h"
#include "util/text.h"
#include "vocab_text/vocab_text.h"

namespace brindor::rivozuv_cloud {

namespace {

// Collapsed, then without trailing white space and full stops.
std::string profile_part(std::string_view text) {
  // Rebuilds the text piece by piece, then strips full stops and spaces together: " writer.  . "
  // becomes "writer. ." and ends as "writer". A text of full stops alone ends empty, which makes
  // about_line leave that sentence out.
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t space = util::white_space_length_at(text, i);
    if (space > 0) {
      i += space;
      continue;
    }
    size_t end = i;
    while (end < text.size() && util::white_space_length_at(text, end) == 0) ++end;
    if (!out.empty()) out += ' ';
    out.append(text.substr(i, end - i));
    i = end;
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out;
}

size_t word_count(std::string_view text) {
  size_t words = 0;
  bool in_word = false;
  for (size_t i = 0; i < text.size();) {
    const size_t space = util::white_space_length_at(text, i);
    if (space > 0) {
      in_word = false;
      i += space;
      continue;
    }
    // A word is counted at its first byte only; the bytes after it just move i along, so "a  bc"
    // counts 2.
    if (!in_word) ++words;
    in_word = true;
    ++i;
  }
  return words;
}

bool readable(const Row& row, int64_t now) {
  // The window includes its edge: a row exactly kReadWindowSeconds old is still readable.
  if (row.ts < now - kReadWindowSeconds) return false;
  if (util::is_blank(row.text)) return false;
  return !exclusions::rivozuv_skips(row.app ? std::optional<std::string_view>(*row.app) : std::nullopt);
}

// Stable, newest first.
std::vector<const Row*> newest_first(std::vector<const Row*> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row* a, const Row* b) { return a->ts > b->ts; });
  return rows;
}

// Expects the newest-first order of newest_first and only reverses it. The rows are copied, so the
// result does not depend on the vector the pointers lead into.
std::vector<Row> oldest_first(const std::vector<const Row*>& taken) {
  std::vector<Row> out;
  out.reserve(taken.size());
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) out.push_back(**it);
  return out;
}

size_t chars_of(const std::vector<Row>& rows) {
  size_t total = 0;
  for (const auto& row : rows) total += vocab_text::scalar_count(row.text);
  return total;
}

}  // namespace

std::vector<Row> rows_from_history(const history::History& history) {
  std::vector<Row> rows;
  for (auto& entry : history.list(std::nullopt)) {
    rows.push_back({std::move(entry.text), std::move(entry.target_app_bundle_id), entry.ts});
  }
  return rows;
}

std::vector<std::string> cloud_existing_terms(const dictionary::route::Route& route) {
  std::vector<std::string> all = get_user_vocab(route);
  if (auto* dict = route.database()) {
    for (auto& word : dict->off_words()) all.push_back(std::move(word));
    for (auto& word : dict->correction_only_words()) all.push_back(std::move(word));
  }
  std::unordered_set<std::string> seen;
  std::vector<std::string> terms;
  // The live terms come first in all, so where a turned-off or correction-only word has the same
  // key, the live spelling is the one that stays.
  for (auto& term : all) {
    if (seen.insert(vocab_text::norm_vocab_part(term)).second) terms.push_back(std::move(term));
  }
  return terms;
}

std::string about_line(const Profile& profile) {
  std::vector<std::string> parts;
  if (auto i_am = profile_part(profile.i_am); !i_am.empty()) parts.push_back("I am a " + i_am + ".");
  if (auto i_dictate = profile_part(profile.i_dictate); !i_dictate.empty()) {
    parts.push_back("I dictate " + i_dictate + ".");
  }
  if (parts.empty()) return {};
  std::string line = "About the user: " + parts[0];
  if (parts.size() > 1) line += " " + parts[1];
  return line;
}

std::vector<Row> select_rows(const std::vector<Row>& rows, int64_t after_ts, int64_t now) {
  std::vector<const Row*> candidates;
  for (const auto& row : rows) {
    if (row.ts > after_ts && readable(row, now)) candidates.push_back(&row);
  }
  std::vector<const Row*> taken;
  size_t total = 0;
  for (const Row* row : newest_first(std::move(candidates))) {
    total += vocab_text::scalar_count(row->text);
    // Stops at the first row that does not fit instead of looking for a smaller one: rows of
    // 50,000, 20,000 and 5,000 characters give only the first. The chosen rows are thus an
    // unbroken run from the newest back. The newest is exempt, so a single row may exceed the
    // budget.
    if (!taken.empty() && total > kMaxRequestChars) break;
    taken.push_back(row);
  }
  return oldest_first(taken);
}

size_t count_new_rows(const std::vector<Row>& rows, int64_t after_ts, int64_t now) {
  // The condition must stay the same as the filter in select_rows, or the count would no longer
  // tell what a request could choose from.
  return static_cast<size_t>(
      std::count_if(rows.begin(), rows.end(), [&](const Row& row) { return row.ts > after_ts && readable(row, now); }));
}

RequestRows select_request(const std::vector<Row>& rows, const CloudState& state, int64_t now, size_t word_budget) {
  RequestRows out;
  out.fresh = select_rows(rows, state.last_sent_ts, now);
  const size_t used = chars_of(out.fresh);
  // The exempt newest row can make used larger than the budget, and the unsigned subtraction would
  // then wrap to a huge room.
  const size_t room = used >= kMaxRequestChars ? 0 : kMaxRequestChars - used;
  if (word_budget == 0) return out;
  // Without a read floor no timestamp is above the maximum, so no earlier rows are chosen.
  const int64_t floor = state.read_floor_ts.value_or(std::numeric_limits<int64_t>::max());
  std::vector<const Row*> candidates;
  for (const auto& row : rows) {
    // The upper bound is the exact opposite of the lower bound in select_rows, so no row can be in
    // both lists.
    if (row.ts > floor && row.ts <= state.last_sent_ts && readable(row, now)) candidates.push_back(&row);
  }
  std::vector<const Row*> taken;
  size_t words = 0;
  size_t chars = 0;
  for (const Row* row : newest_first(std::move(candidates))) {
    words += word_count(row->text);
    // Unlike the new rows, the first earlier row has no exemption: with a budget of 2,000 words, a
    // newest earlier row of 2,100 leaves the list empty.
    if (words > word_budget) break;
    chars += vocab_text::scalar_count(row->text);
    if (chars > room) break;
    taken.push_back(row);
  }
  out.earlier = oldest_first(taken);
  return out;
}

RequestBody build_body_with(const std::vector<Row>& fresh, const std::vector<Row>& earlier, const VocabContext& context) {
  RequestBody out;
  const std::string block = prompt::build_context_block(context);
  std::vector<prompt::PromptTranscript> old_transcripts;
  for (size_t i = 0; i < earlier.size(); ++i) {
    // The prompt and the map must use the same id for the same row, since a citation is checked
    // against the text found under its id.
    old_transcripts.push_back({old_id(i), earlier[i].text});
    out.transcripts[old_id(i)] = earlier[i].text;
  }
  std::vector<prompt::PromptTranscript> new_transcripts;
  for (size_t i = 0; i < fresh.size(); ++i) {
    new_transcripts.push_back({new_id(i), fresh[i].text});
    out.transcripts[new_id(i)] = fresh[i].text;
  }
  out.body = prompt::build_request_body(prompt::kModel, block,
                                        prompt::build_user_text_with(old_transcripts, new_transcripts));
  return out;
}

}  // namespace brindor::rivozuv_cloud
