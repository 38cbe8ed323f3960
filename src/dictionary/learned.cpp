/*
 * Writes word, correction and snippet lists into the dictionary's tables. The Dictionary methods
 * at the end run one of the functions above them through act(), which supplies the connection and
 * the time, and log only once it has succeeded. The functions share one pattern: read the live
 * rows, match the incoming entries by key, update what matches, and for a key without a live row
 * revive a removed row before inserting a new one. The two set functions treat their list as
 * complete and remove what it lacks, while accepting a review and seeding only add or change rows.
 * The first error ends a call and is returned.
 */
#include "dictionary/learned.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "dictionary/query.h"
#include "util/log.h"

namespace brindor::dictionary {

namespace vt = vocab_text;

namespace learned {

namespace {

constexpr std::string_view kTarget = "brindor::dictionary::learned";

// Clearing the weight turns a correction-only target into a bias word. The id stays, so
// corrections that point at the word through word_id need no change.
constexpr std::string_view kTargetToBias =
    "UPDATE word SET bias_weight = NULL, text = ?2, text_key = ?3, legacy_rank = ?4, updated_at = ?5 WHERE id = ?1";
constexpr std::string_view kSetFormText = "UPDATE heard_as SET text = ?2, text_key = ?3, updated_at = ?4 WHERE id = ?1";
constexpr std::string_view kSetFormWritten = "UPDATE heard_as SET written = ?2, updated_at = ?3 WHERE id = ?1";
constexpr std::string_view kSetFormWord = "UPDATE heard_as SET word_id = ?2, updated_at = ?3 WHERE id = ?1";
// The written text and the word it belongs to change in one statement, so the row does not hold
// one without the other.
constexpr std::string_view kRepointForm =
    "UPDATE heard_as SET written = ?2, word_id = ?3, updated_at = ?4 WHERE id = ?1";
// One target at a time: only those whose typed corrections this call took away.
constexpr std::string_view kRetireTarget =
    "UPDATE word SET removed_at = ?1, updated_at = ?1 WHERE id = ?2 AND removed_at IS NULL AND bias_weight = 0 "
    "AND NOT EXISTS ( SELECT 1 FROM heard_as h WHERE h.word_id = word.id AND h.removed_at IS NULL AND "
    "h.engine IS NULL)";
constexpr std::string_view kSetTrigger =
    "UPDATE snippet SET trigger = ?2, trigger_key = ?3, updated_at = ?4 WHERE id = ?1";
constexpr std::string_view kSetExpansion = "UPDATE snippet SET expansion = ?2, updated_at = ?3 WHERE id = ?1";
constexpr std::string_view kSetLabel = "UPDATE snippet SET label = ?2, updated_at = ?3 WHERE id = ?1";
// Takes no parameters, so its caller passes exec an empty bind.
constexpr std::string_view kBumpGeneration = "UPDATE meta SET value = value + 1 WHERE key = 'engine_generation'";
// EXISTS answers one row holding 0 or 1 whether or not the key is found, so the caller has to look
// at the value and not at the presence of a row. Removed snippets count as holders too.
constexpr std::string_view kSeedKeyHeld = "SELECT EXISTS (SELECT 1 FROM snippet WHERE seed_key = ?1)";
constexpr std::string_view kLiveSnippetOfKey = "SELECT id FROM snippet WHERE trigger_key = ?1 AND removed_at IS NULL";
constexpr std::string_view kStampSeedKey = "UPDATE snippet SET seed_key = ?2 WHERE id = ?1";

constexpr std::string_view kTwinsDropped = "dictionary: Rivozuv accept dropped {} case-only twin correction(s)";
constexpr std::string_view kSavedReview = "vocab: saved {} kept from review";
constexpr std::string_view kSavedIdentity = "vocab: saved identity seed (+{})";
constexpr std::string_view kSaved = "vocab: saved {}";

std::unexpected<Error> fail(const sqlite::Error& err) { return std::unexpected(db(err)); }

// Prepares, lets bind() set the parameters, runs.
template <class Bind>
std::expected<void, Error> exec(Conn& conn, std::string_view sql, Bind bind) {
  auto stmt = conn.cached(sql);
  if (!stmt) return fail(stmt.error());
  bind(*stmt);
  if (auto ran = stmt->run(); !ran) return fail(ran.error());
  return {};
}

std::expected<std::optional<std::string>, Error> first_text(Conn& conn, std::string_view sql, std::string_view key) {
  return query::first_row(conn, sql, query::key(key), query::first_text);
}

// No weight or a positive one makes a bias word; 0 marks a word that is there only as the target
// of corrections.
bool is_bias(const rows::LiveWord& word) { return !word.bias_weight || *word.bias_weight > 0; }

// An empty label is stored as NULL, not as an empty text.
std::optional<std::string> label_column(std::string_view label) {
  if (label.empty()) return std::nullopt;
  return std::string(label);
}

// Revives the newest removed typed form of the key, else inserts one.
std::expected<void, Error> revive_or_insert_form(Conn& conn, std::string_view heard, std::string_view written,
                                                 std::string_view word_id, rows::FormSource source, int64_t rank,
                                                 int64_t now) {
  auto tomb = rows::form_tombstone(conn, rows::text_key(heard));
  if (!tomb) return std::unexpected(tomb.error());
  // A revived form keeps its row and id. The source is used only for a new row, as revive_form is
  // not given it.
  if (*tomb) return rows::revive_form(conn, **tomb, heard, written, word_id, rank, now);
  auto inserted = rows::insert_form(conn, word_id, heard, written, source, rank, now);
  if (!inserted) return std::unexpected(inserted.error());
  return {};
}

// The id of the row now live for the key, and whether it was a removed one. Seeding needs the flag
// because a revived row does not get the caller's origin here.
struct SnippetWritten {
  std::string id;
  bool revived = false;
};

// Revives the newest removed snippet of the key (its origins stay as they
// are), else inserts one with the given origin.
std::expected<SnippetWritten, Error> revive_or_insert_snippet(Conn& conn, const UserSnippet& snippet, int64_t rank,
                                                              int64_t now, rows::OriginSource origin) {
  auto tomb = rows::snippet_tombstone(conn, rows::snippet_key(snippet.trigger));
  if (!tomb) return std::unexpected(tomb.error());
  if (*tomb) {
    if (auto revived = rows::revive_snippet(conn, **tomb, snippet, rank, now); !revived) {
      return std::unexpected(revived.error());
    }
    return SnippetWritten{**tomb, true};
  }
  auto inserted = rows::insert_snippet(conn, snippet, std::nullopt, rank, now, origin);
  if (!inserted) return std::unexpected(inserted.error());
  return SnippetWritten{std::move(*inserted), false};
}

// A correction-only target for a key without a live word: the newest removed
// word of the key revived, else a new one.
std::expected<std::string, Error> new_target(Conn& conn, std::string_view text, int64_t rank, int64_t now) {
  auto tomb = rows::word_tombstone(conn, rows::text_key(text));
  if (!tomb) return std::unexpected(tomb.error());
  if (*tomb) {
    // The weight 0.0 keeps the word a correction-only target even if it was a bias word when it
    // was removed. Only a newly inserted word is given the Typed origin here.
    if (auto revived = rows::revive_word(conn, **tomb, text, 0.0, rank, now); !revived) {
      return std::unexpected(revived.error());
    }
    return std::move(**tomb);
  }
  return rows::insert_word(conn, text, 0.0, rank, now, rows::OriginSource::Typed);
}

// ensure_target_word over a whole list: the live words are read once and
// looked up by key, and the next word rank is read once and counted on, since
// only this list's own targets are written meanwhile.
class TargetWords {
 public:
  // The first call loads the live words; later calls answer from the map, which also takes in the
  // targets made here. Two corrections that write the same new word therefore share one row. An
  // instance must not be kept across other writes to the word table, as neither the map nor the
  // rank is read again.
  std::expected<std::string, Error> id_for(Conn& conn, std::string_view text, int64_t now) {
    if (!loaded_) {
      auto live = rows::live_words(conn);
      if (!live) return std::unexpected(live.error());
      for (auto& word : *live) by_key_.emplace(std::move(word.text_key), std::move(word.id));
      loaded_ = true;
    }
    std::string key = rows::text_key(text);
    if (auto found = by_key_.find(key); found != by_key_.end()) return found->second;
    // Read only when a word must be made, so a list whose targets are all live never asks for it.
    if (!next_rank_) {
      auto rank = rows::next_rank(conn, rows::Table::Word);
      if (!rank) return std::unexpected(rank.error());
      next_rank_ = *rank;
    }
    // The rank is counted on for each new target: if the next free rank is 7, two new words get 7
    // and 8.
    auto id = new_target(conn, text, (*next_rank_)++, now);
    if (id) by_key_.emplace(std::move(key), *id);
    return id;
  }

 private:
  bool loaded_ = false;
  std::unordered_map<std::string, std::string> by_key_;
  std::optional<int64_t> next_rank_;
};

// What accepting reports back for the log: the corrections left out because an earlier row in the
// same review had their key with another spelling.
struct Accepted {
  uint64_t twins = 0;
};

// Works in two passes. The first collects the meant texts of all usable rows and adds them as bias
// words; the second writes the corrections, whose targets are by then normally live. A correction
// already live before the call wins over the review's.
std::expected<Accepted, Error> accept_in(Conn& conn, const std::vector<util::Json>& rows, int64_t now) {
  std::vector<std::string> meant_texts;
  std::vector<CorrectionPair> corrections;
  for (const auto& row : rows) {
    auto pair = vt::suggestion_heard_meant(row);
    // A text the tables cannot hold (a NUL) is left out, not the whole review.
    if (!pair || vt::holds_nul(pair->first) || vt::holds_nul(pair->second)) continue;
    // Copied before the pair is moved into corrections below; the other way round would add an
    // empty term.
    meant_texts.push_back(pair->second);
    const auto kind = row.find("row_kind");
    // A row of kind "term" adds its meant text as a word but no correction. A missing kind, or one
    // that is not a string, counts as a correction; the string check has to come before get_ref,
    // which throws on another type.
    const bool term_row = kind != row.end() && kind->is_string() && kind->get_ref<const std::string&>() == "term";
    if (!term_row) corrections.push_back(std::move(*pair));
  }
  if (auto added = add_terms_appended(conn, std::move(meant_texts), rows::OriginSource::Rivozuv, now); !added) {
    return std::unexpected(added.error());
  }

  auto forms = rows::live_forms(conn);
  if (!forms) return std::unexpected(forms.error());
  // Filled once, from the forms live before this call. The forms written below are not added to
  // it; written_here tracks those, so a repeated heard text can still be re-pointed.
  std::unordered_set<std::string> typed_keys;
  for (const auto& form : *forms) typed_keys.insert(vt::norm_vocab_part(form.text));
  auto rank = rows::next_rank(conn, rows::Table::HeardAs);
  if (!rank) return std::unexpected(rank.error());

  struct Written {
    std::string id;
    std::string heard;
  };
  // Keyed by the heard text's key. The spelling is kept beside the id to tell an exact repeat from
  // a twin.
  std::unordered_map<std::string, Written> written_here;
  Accepted out;
  for (const auto& [heard, meant] : corrections) {
    // Nothing to correct, though the meant text has already been added as a word above.
    if (heard == meant) continue;
    if (typed_keys.contains(vt::norm_vocab_part(heard))) continue;
    auto target = ensure_target_word(conn, meant, now);
    if (!target) return std::unexpected(target.error());
    const std::string key = rows::text_key(heard);
    // The key was written earlier in this same call. With the same spelling the later row wins:
    // "foo" to "bar" and then "foo" to "baz" leaves one form that writes "baz", at its first rank.
    // With another spelling the earlier form stays and the later one is only counted.
    if (auto earlier = written_here.find(key); earlier != written_here.end()) {
      if (earlier->second.heard != heard) {
        ++out.twins;
        continue;
      }
      auto repointed = exec(conn, kRepointForm, [&](sqlite::Statement& s) {
        s.bind_text(1, earlier->second.id).bind_text(2, meant).bind_text(3, *target).bind_int(4, now);
      });
      if (!repointed) return std::unexpected(repointed.error());
      continue;
    }
    auto tomb = rows::form_tombstone(conn, key);
    if (!tomb) return std::unexpected(tomb.error());
    std::string id;
    // The tombstone is looked up only after the checks for a live form, so a key that is live
    // already is not revived a second time. Both branches yield the id that a later repeat will
    // re-point.
    if (*tomb) {
      if (auto revived = rows::revive_form(conn, **tomb, heard, meant, *target, *rank, now); !revived) {
        return std::unexpected(revived.error());
      }
      id = **tomb;
    } else {
      auto inserted = rows::insert_form(conn, *target, heard, meant, rows::FormSource::Rivozuv, *rank, now);
      if (!inserted) return std::unexpected(inserted.error());
      id = std::move(*inserted);
    }
    written_here.emplace(key, Written{std::move(id), heard});
    // Only a form that was revived or inserted uses up a rank; skipped, twin and re-pointed rows
    // do not, so the ranks run on without gaps.
    ++*rank;
  }
  return out;
}

}  // namespace

// Appends terms as bias words after the existing ones and returns how many it turned, revived or
// inserted. With "a" live as a bias word and "b" as a correction target, the terms a, b, c leave
// "a" alone, turn "b" at the next rank, write "c" at the one after, and return 2.
std::expected<uint64_t, Error> add_terms_appended(Conn& conn, std::vector<std::string> terms,
                                                  rows::OriginSource source, int64_t now) {
  auto live = rows::live_words(conn);
  if (!live) return std::unexpected(live.error());
  // Live words are split in two: a bias word blocks its term, while a correction-only target is
  // turned into a bias word. Inserting a second row for a target's key would leave two live words
  // with one key.
  std::unordered_set<std::string> bias_keys;
  std::unordered_map<std::string, std::string> targets;
  for (const auto& word : *live) {
    if (is_bias(word)) {
      bias_keys.insert(word.text_key);
    } else {
      targets.emplace(word.text_key, word.id);
    }
  }
  auto rank = rows::next_rank(conn, rows::Table::Word);
  if (!rank) return std::unexpected(rank.error());

  uint64_t count = 0;
  // The terms are cleaned first, so keys, ranks and the count come from the cleaned list and not
  // from what the caller passed.
  for (const auto& term : vt::clean_vocab_terms(std::move(terms))) {
    std::string key = rows::text_key(term);
    if (bias_keys.contains(key)) continue;
    if (auto target = targets.find(key); target != targets.end()) {
      auto turned = exec(conn, kTargetToBias, [&](sqlite::Statement& s) {
        s.bind_text(1, target->second).bind_text(2, term).bind_text(3, key).bind_int(4, *rank).bind_int(5, now);
      });
      if (!turned) return std::unexpected(turned.error());
      // The row was made for another reason, so this source is added to its origins. A revived
      // word below gets the same treatment; a new row takes its source from insert_word.
      if (auto origin = rows::add_word_origin(conn, target->second, source); !origin) {
        return std::unexpected(origin.error());
      }
    } else {
      auto tomb = rows::word_tombstone(conn, key);
      if (!tomb) return std::unexpected(tomb.error());
      if (*tomb) {
        if (auto revived = rows::revive_word(conn, **tomb, term, std::nullopt, *rank, now); !revived) {
          return std::unexpected(revived.error());
        }
        if (auto origin = rows::add_word_origin(conn, **tomb, source); !origin) return std::unexpected(origin.error());
      } else if (auto inserted = rows::insert_word(conn, term, std::nullopt, *rank, now, source); !inserted) {
        return std::unexpected(inserted.error());
      }
    }
    // Marks the key as done, so a later term with the same key is skipped and a target is not
    // turned twice. The key is moved from here, so nothing after this line may use it.
    bias_keys.insert(std::move(key));
    ++*rank;
    ++count;
  }
  return count;
}

// Gives the id of the live word for this text, whether it is a bias word or a target, and leaves
// that word as it is. Only without one does it make a target. Each call queries the tables, which
// suits single words; TargetWords does the same for a list.
std::expected<std::string, Error> ensure_target_word(Conn& conn, std::string_view text, int64_t now) {
  auto live = rows::live_word_id(conn, rows::text_key(text));
  if (!live) return std::unexpected(live.error());
  if (*live) return std::move(**live);
  auto rank = rows::next_rank(conn, rows::Table::Word);
  if (!rank) return std::unexpected(rank.error());
  return new_target(conn, text, *rank, now);
}

// Makes the live corrections equal to the given list, in its order. The first loop updates or
// creates one form per pair, the second removes forms whose key the list lacks, and the last
// retires targets that lost their corrections. Only columns that differ are written. An empty list
// removes every form that was live.
std::expected<void, Error> apply_set_replacements(Conn& conn, const std::vector<CorrectionPair>& pairs, int64_t now) {
  auto forms = rows::live_forms(conn);
  if (!forms) return std::unexpected(forms.error());
  // Points into *forms, which must not be changed or resized while this map is in use. The
  // comparisons below are thus against the rows as they stood at the start.
  std::unordered_map<std::string, const rows::LiveForm*> by_key;
  for (const auto& form : *forms) by_key.emplace(form.text_key, &form);
  std::unordered_set<std::string> seen;
  // Words whose typed correction this call removed or re-pointed: the only
  // retirement candidates, so a correction-only word the list never touched
  // stays live.
  std::unordered_set<std::string> left_words;

  TargetWords targets;
  int64_t position = 0;
  for (const auto& [heard, written] : pairs) {
    // The place in the list is the rank. Dropping the second of three corrections moves the third
    // from 2 to 1, and that form gets a rank change and nothing else.
    const int64_t rank = position++;
    std::string key = rows::text_key(heard);
    auto target = targets.id_for(conn, written, now);
    if (!target) return std::unexpected(target.error());
    if (auto live = by_key.find(key); live != by_key.end()) {
      const rows::LiveForm& form = *live->second;
      // Same key but another spelling: the row is kept and respelled, so its id survives the edit.
      if (form.text != heard) {
        auto done = exec(conn, kSetFormText, [&](sqlite::Statement& s) {
          s.bind_text(1, form.id).bind_text(2, heard).bind_text(3, key).bind_int(4, now);
        });
        if (!done) return done;
      }
      if (form.written != written) {
        auto done = exec(conn, kSetFormWritten, [&](sqlite::Statement& s) {
          s.bind_text(1, form.id).bind_text(2, written).bind_int(3, now);
        });
        if (!done) return done;
      }
      if (form.word_id != *target) {
        auto done = exec(conn, kSetFormWord, [&](sqlite::Statement& s) {
          s.bind_text(1, form.id).bind_text(2, *target).bind_int(3, now);
        });
        if (!done) return done;
        // The word it wrote before may have no correction left.
        left_words.insert(form.word_id);
      }
      if (form.legacy_rank != rank) {
        if (auto ranked = rows::set_rank(conn, rows::Table::HeardAs, form.id, rank); !ranked) {
          return std::unexpected(ranked.error());
        }
      }
    } else if (auto written_form = revive_or_insert_form(conn, heard, written, *target, rows::FormSource::Typed,
                                                         rank, now);
               !written_form) {
      return written_form;
    }
    seen.insert(std::move(key));
  }

  // Goes through the forms read at the start, so those created above are not looked at and cannot
  // be removed here.
  for (const auto& form : *forms) {
    if (seen.contains(form.text_key)) continue;
    if (auto removed = rows::remove_row(conn, rows::Table::HeardAs, form.id, now); !removed) return removed;
    left_words.insert(form.word_id);
  }
  // Has to come last, because the statement keeps a word that still has a live typed form. If "x"
  // moves from word A to word B, A is retired only when no other typed correction points at it;
  // run earlier, it would still see forms that are about to be removed. A bias word stays in any
  // case, since its weight is not 0.
  for (const auto& word_id : left_words) {
    auto retired = exec(conn, kRetireTarget, [&](sqlite::Statement& s) { s.bind_int(1, now).bind_text(2, word_id); });
    if (!retired) return retired;
  }
  return {};
}

// Does for snippets what apply_set_replacements does for corrections: the list is complete, its
// order gives the ranks, and live snippets whose trigger key it lacks are removed at the end.
// There are no target words here, so nothing needs retiring.
std::expected<void, Error> apply_set_snippets(Conn& conn, const std::vector<UserSnippet>& snippets, int64_t now) {
  auto live = rows::live_snippets(conn);
  if (!live) return std::unexpected(live.error());
  std::unordered_map<std::string, const rows::LiveSnippet*> by_key;
  for (const auto& snippet : *live) by_key.emplace(snippet.trigger_key, &snippet);
  std::unordered_set<std::string> seen;
  bool rank_moved = false;

  int64_t position = 0;
  for (const auto& snippet : snippets) {
    const int64_t rank = position++;
    std::string key = rows::snippet_key(snippet.trigger);
    if (auto found = by_key.find(key); found != by_key.end()) {
      const rows::LiveSnippet& row = *found->second;
      if (row.trigger != snippet.trigger) {
        auto done = exec(conn, kSetTrigger, [&](sqlite::Statement& s) {
          s.bind_text(1, row.id).bind_text(2, snippet.trigger).bind_text(3, key).bind_int(4, now);
        });
        if (!done) return done;
      }
      if (row.expansion != snippet.expansion) {
        auto done = exec(conn, kSetExpansion, [&](sqlite::Statement& s) {
          s.bind_text(1, row.id).bind_text(2, snippet.expansion).bind_int(3, now);
        });
        if (!done) return done;
      }
      if (row.label != snippet.label) {
        // Clearing a label writes NULL through label_column.
        auto done = exec(conn, kSetLabel, [&](sqlite::Statement& s) {
          s.bind_text(1, row.id).bind_opt_text(2, label_column(snippet.label)).bind_int(3, now);
        });
        if (!done) return done;
      }
      if (row.legacy_rank != rank) {
        auto ranked = rows::set_rank(conn, rows::Table::Snippet, row.id, rank);
        if (!ranked) return std::unexpected(ranked.error());
        // set_rank reports whether the row moved. The flag gathers this over the loop, so a
        // changed order is acted on once after it.
        rank_moved = rank_moved || *ranked;
      }
    } else {
      auto written = revive_or_insert_snippet(conn, snippet, rank, now, rows::OriginSource::Typed);
      if (!written) return std::unexpected(written.error());
    }
    seen.insert(std::move(key));
  }

  for (const auto& snippet : *live) {
    if (seen.contains(snippet.trigger_key)) continue;
    if (auto removed = rows::remove_row(conn, rows::Table::Snippet, snippet.id, now); !removed) return removed;
  }
  // Adds one to the generation however many snippets moved, and nothing when the order stayed the
  // same.
  if (rank_moved) {
    if (auto bumped = exec(conn, kBumpGeneration, [](sqlite::Statement&) {}); !bumped) return bumped;
  }
  return {};
}

// Adds the seed snippets whose trigger has no live snippet. A live one wins, even if its expansion
// differs, so seeding does not overwrite what is in use. Nothing is removed, and running the same
// seeds again while they are live changes nothing.
std::expected<void, Error> apply_seed_snippets(Conn& conn, const std::vector<UserSnippet>& snippets, int64_t now) {
  auto rank = rows::next_rank(conn, rows::Table::Snippet);
  if (!rank) return std::unexpected(rank.error());
  for (const auto& snippet : snippets) {
    const std::string key = rows::snippet_key(snippet.trigger);
    auto held = first_text(conn, kSeedKeyHeld, key);
    if (!held) return std::unexpected(held.error());
    // Read before the snippet is written, so it tells whether some row carried the seed key
    // beforehand. The value arrives as text, hence the comparison with "0".
    const bool key_held = *held && **held != "0";
    auto live = first_text(conn, kLiveSnippetOfKey, key);
    if (!live) return std::unexpected(live.error());
    if (*live) continue;
    auto written = revive_or_insert_snippet(conn, snippet, *rank, now, rows::OriginSource::Seed);
    if (!written) return std::unexpected(written.error());
    // Reviving leaves the origins as they were, so the seed origin is added here; an inserted
    // snippet already has it.
    if (written->revived) {
      if (auto origin = rows::add_snippet_origin(conn, written->id, rows::OriginSource::Seed); !origin) return origin;
    }
    // The seed key is stamped only if no row holds it, which keeps it on a single snippet even
    // when another row is the one now live.
    if (!key_held) {
      auto stamped = exec(conn, kStampSeedKey, [&](sqlite::Statement& s) {
        s.bind_text(1, written->id).bind_text(2, key);
      });
      if (!stamped) return stamped;
    }
    // Reached only for a snippet that was written; the skip above leaves the rank for the next
    // one.
    ++*rank;
  }
  return {};
}

// Builds the body from the dictionary's current snippets, as an object whose "snippets" array
// holds trigger, expansion and label. With no snippets the array is empty but still present.
util::Json SeedStore::read_body() {
  util::Json list = util::Json::array();
  for (const auto& snippet : dictionary_.snippets()) {
    list.push_back(util::Json{{"trigger", snippet.trigger}, {"expansion", snippet.expansion}, {"label", snippet.label}});
  }
  return util::Json{{"snippets", std::move(list)}};
}

// The body is parsed back into snippets and goes through the seeding path. A snippet missing from
// the body is therefore not removed, and one already live is not changed.
std::expected<void, Error> SeedStore::write_body(util::Json body, std::string_view label) {
  return dictionary_.seed_snippet_rows(vt::snippets_from_body(body), label);
}

// Three snippets give "snippets seed (3)", which the log line then shows after "vocab: saved".
std::string seed_label(size_t count) { return fmt::format("snippets seed ({})", count); }

}  // namespace learned

std::expected<void, Error> Dictionary::accept_rivozuv(const std::vector<util::Json>& rows) {
  auto accepted = act([&](sqlite::Connection& conn, int64_t now) { return learned::accept_in(conn, rows, now); });
  if (!accepted) return std::unexpected(accepted.error());
  // Twins are worth a warning because they are corrections the user accepted that were not stored.
  // The line after it counts all rows passed in, including those skipped.
  if (accepted->twins > 0) util::log::warn(learned::kTarget, fmt::runtime(learned::kTwinsDropped), accepted->twins);
  util::log::info(learned::kTarget, fmt::runtime(learned::kSavedReview), rows.size());
  return {};
}

std::expected<bool, Error> Dictionary::seed_identity(const std::vector<std::string>& names) {
  auto count = act([&](sqlite::Connection& conn, int64_t now) {
    return learned::add_terms_appended(conn, names, rows::OriginSource::Identity, now);
  });
  if (!count) return std::unexpected(count.error());
  if (*count > 0) util::log::info(learned::kTarget, fmt::runtime(learned::kSavedIdentity), *count);
  // True only if at least one name was written. A second call with the same names finds them live
  // as bias words, answers false and logs nothing.
  return *count > 0;
}

std::expected<void, Error> Dictionary::seed_snippet_rows(const std::vector<vt::UserSnippet>& snippets,
                                                         std::string_view label) {
  auto seeded = act([&](sqlite::Connection& conn, int64_t now) {
    return learned::apply_seed_snippets(conn, snippets, now);
  });
  if (!seeded) return seeded;
  // Logged after every successful call, even when all the snippets were already live and nothing
  // was written.
  util::log::info(learned::kTarget, fmt::runtime(learned::kSaved), label);
  return {};
}

}  // namespace brindor::dictionary
