#pragma once
// Real words: which words of a reply the spell checker accepts (English or
// French), and the system word list. Both only ever widen what counts as
// real or ordinary: when a checker cannot answer, or the list is missing,
// every word counts.
//
// SpellChecker asks platform::SpellCheck on the main thread in one MainLoop::post hop and waits on a one-shot
// channel for at most 5 s (a failed post, a dropped job or the deadline: every word counts as real). The
// system word list (/usr/share/dict/words) is loaded once per process.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace brindor::platform {
class MainLoop;
class SpellCheck;
}  // namespace brindor::platform

namespace brindor::rivozuv_cloud::words {

// The answer of one real-word lookup.
class Lexicon {
 public:
  static Lexicon unavailable() { return Lexicon(std::nullopt); }
  static Lexicon known(std::set<std::string> words) { return Lexicon(std::move(words)); }

  bool available() const { return words_.has_value(); }
  // Every word when unavailable; else the word as it is, or lower-cased.
  bool is_real(std::string_view word) const;
  bool operator==(const Lexicon&) const = default;

 private:
  explicit Lexicon(std::optional<std::set<std::string>> words) : words_(std::move(words)) {}
  std::optional<std::set<std::string>> words_;
};

// An oracle of real words; the run holds one behind this interface.
class RealWordSource {
 public:
  virtual ~RealWordSource() = default;
  // Blocks the calling thread (never the main thread) until it answers.
  virtual Lexicon lookup(std::vector<std::string> words) = 0;
};

inline constexpr std::chrono::seconds kLookupDeadline{5};

// Asks the spell checker on the main thread, in one hop, and waits for the
// answer for at most the deadline; a failed post, a job dropped unrun or the
// deadline give the unavailable lexicon. Nothing is logged.
class SpellChecker final : public RealWordSource {
 public:
  SpellChecker(platform::MainLoop& main_loop, platform::SpellCheck& spell_check,
               std::chrono::milliseconds deadline = kLookupDeadline)
      : main_loop_(main_loop), spell_check_(spell_check), deadline_(deadline) {}
  Lexicon lookup(std::vector<std::string> words) override;

 private:
  platform::MainLoop& main_loop_;
  platform::SpellCheck& spell_check_;
  std::chrono::milliseconds deadline_;
};

// On the main thread: English, then French, for each word without white
// space; a word the first available language accepts is real. Unavailable
// when neither language is.
Lexicon check_words(platform::SpellCheck& spell_check, const std::vector<std::string>& words);

inline constexpr std::string_view kSystemWordList = "/usr/share/dict/words";

// A word list: lower-cased words, or absent (every word then counts as ordinary).
class WordList {
 public:
  // Absent when the file cannot be read as UTF-8 text or holds no word.
  static WordList load(const std::filesystem::path& path);
  // The system list, loaded once per process on first use.
  static std::shared_ptr<const WordList> system();

  bool present() const { return words_.has_value(); }
  bool has(std::string_view word) const;

 private:
  std::optional<std::unordered_set<std::string>> words_;
};

// One list loaded once from a path, shared by everyone who asks; concurrent
// first callers wait for the one load. A missing list is logged once.
class SharedWordList {
 public:
  explicit SharedWordList(std::filesystem::path path) : path_(std::move(path)) {}
  std::shared_ptr<const WordList> get();
  int loads() const { return loads_; }

 private:
  std::filesystem::path path_;
  std::once_flag once_;
  std::shared_ptr<const WordList> list_;
  int loads_ = 0;
};

}  // namespace brindor::rivozuv_cloud::words
