#pragma once
// The user's dictionary as the recogniser applies it: the snapshot file
// (vocab.json: bias terms, heard-as corrections, snippets), the built-in
// vocabulary packs, and the rewriting of a transcript with them.
//
// Matching is by whole words, case-insensitively: a heard form, a snippet
// trigger or a term matches a run of words of the transcript. At each word
// the longest match wins; for equal lengths a snippet beats a correction,
// which beats a term's casing. Every replaced span is reported as a
// Correction whose start/end are UTF-16 offsets into the rewritten text.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindor::voice_server {

struct Correction {
  std::string term;
  std::string kind;  // "snippet", "replacement" or "casing"
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<uint64_t> start;  // UTF-16 code units into the rewritten text
  std::optional<uint64_t> end;    // exclusive
};

// Keys in the order the application stores them: term, kind, from, to, start, end.
nlohmann::ordered_json correction_json(const Correction& c);

struct Snippet {
  std::string trigger;
  std::string expansion;
  std::string label;
};

// The snapshot as read. Reading is lenient, as every reader of the file is:
// members of the wrong shape read as empty.
struct Vocabulary {
  int64_t generation = 0;
  std::vector<std::string> terms;
  std::vector<std::pair<std::string, std::string>> replacements;  // heard -> written, heard in byte order
  std::vector<Snippet> snippets;

  static Vocabulary from_json(const nlohmann::json& body);
};

struct VocabPack {
  std::string id;
  std::string name;
  std::string description;
  std::vector<std::string> terms;
};

// The packs this recogniser offers; their terms fix the casing of words.
const std::vector<VocabPack>& builtin_packs();

struct Rewritten {
  std::string text;
  std::vector<Correction> corrections;
};

class Rewriter {
 public:
  Rewriter() = default;
  Rewriter(const Vocabulary& vocab, const std::vector<std::string>& pack_terms);

  Rewritten apply(std::string_view transcript) const;
  size_t rule_count() const { return rule_count_; }

 private:
  enum class Kind { Snippet = 0, Replacement = 1, Casing = 2 };
  struct Rule {
    std::vector<std::string> words;  // lower-cased
    Kind kind;
    std::string output;
    std::string term;
  };
  void add(std::string_view phrase, Kind kind, std::string output, std::string term);

  std::unordered_map<std::string, std::vector<Rule>> by_first_word_;
  size_t rule_count_ = 0;
};

// UTF-16 code units of well-formed UTF-8 text.
uint64_t utf16_length(std::string_view utf8);
std::string lower_text(std::string_view utf8);

// The snapshot at a path, reread when its size or modification time changes.
// A missing file is an empty dictionary; an unreadable one is logged once per
// change and also read as empty. Thread-safe.
class VocabStore {
 public:
  VocabStore(std::optional<std::filesystem::path> path, std::vector<std::string> enabled_packs);

  struct Snapshot {
    Vocabulary vocab;
    Rewriter rewriter;
  };
  std::shared_ptr<const Snapshot> current();
  const std::vector<std::string>& enabled_packs() const { return enabled_packs_; }
  bool pack_enabled(std::string_view id) const;

 private:
  struct Stamp {
    bool exists = false;
    uintmax_t size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  Stamp stamp_now() const;
  std::shared_ptr<const Snapshot> load(const Stamp& stamp) const;

  std::optional<std::filesystem::path> path_;
  std::vector<std::string> enabled_packs_;
  std::vector<std::string> pack_terms_;
  std::mutex mu_;
  std::optional<Stamp> stamp_;
  std::shared_ptr<const Snapshot> snapshot_;
};

}  // namespace brindor::voice_server
