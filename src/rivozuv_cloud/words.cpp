/*
 * Decides which words count as real or ordinary, from the platform spell checker or from a word
 * file. SpellChecker::lookup moves the check to the main thread and waits for a Lexicon, while
 * WordList is read from disk and shared through SharedWordList. In both, an unset optional means
 * "no answer" and accepts every word, whereas a set but empty Lexicon accepts none.
 */
#include "rivozuv_cloud/words.h"

#include "platform/main_loop.h"
#include "platform/spell_check.h"
#include "util/channel.h"
#include "util/log.h"
#include "util/read_file.h"
#include "util/text.h"
#include "util/utf8.h"
#include "vocab_text/vocab_text.h"

namespace brindor::rivozuv_cloud::words {

namespace {

constexpr std::string_view kTarget = "brindor::rivozuv_cloud";
constexpr std::string_view kNoWordList = "rivozuv_cloud: no word list at {}, so only names and Dictionary terms keep a replacement";
constexpr std::string_view kLanguages[] = {"en", "fr"};

}  // namespace

bool Lexicon::is_real(std::string_view word) const {
  if (!words_) return true;
  if (words_->count(std::string(word))) return true;
  // Only the asked word is lowered, not the stored ones: "Table" is found through "table", but
  // "paris" does not match a stored "Paris".
  return words_->count(vocab_text::to_lower(word)) > 0;
}

Lexicon check_words(platform::SpellCheck& spell_check, const std::vector<std::string>& words) {
  const auto available = spell_check.available_languages();
  std::vector<std::string_view> languages;
  for (auto language : kLanguages) {
    if (std::find(available.begin(), available.end(), language) != available.end()) languages.push_back(language);
  }
  if (languages.empty()) return Lexicon::unavailable();
  std::vector<std::string> pending;
  for (const auto& word : words) {
    // Words left out here never reach the result, so an available Lexicon says they are not real.
    if (!util::is_blank(word) && !util::has_white_space(word)) pending.push_back(word);
  }
  std::set<std::string> real;
  for (auto language : languages) {
    if (pending.empty()) break;
    auto unknown = spell_check.unknown_words(language, pending);
    const std::set<std::string> rejected(unknown.begin(), unknown.end());
    std::vector<std::string> still;
    // Each language sees only what the earlier ones rejected. If English accepts "table" but not
    // "maison", "table" is real at once and only "maison" goes on to French; what is left after
    // the last language is dropped.
    for (auto& word : pending) {
      if (rejected.count(word)) {
        still.push_back(std::move(word));
      } else {
        real.insert(std::move(word));
      }
    }
    pending = std::move(still);
  }
  return Lexicon::known(std::move(real));
}

Lexicon SpellChecker::lookup(std::vector<std::string> words) {
  if (words.empty()) return Lexicon::known({});
  // Already there: waiting for our own post would only run out the deadline.
  if (main_loop_.is_main_thread()) return check_words(spell_check_, words);
  auto [sender, receiver] = util::make_oneshot<Lexicon>();
  // The job owns its words and sender because lookup may reach its deadline and return while the
  // job is still queued. The spell checker is held by reference and must outlive any queued job.
  auto job = [&spell_check = spell_check_, words = std::move(words),
              sender = std::make_shared<util::OneshotSender<Lexicon>>(std::move(sender))] {
    sender->send(check_words(spell_check, words));
  };
  if (!main_loop_.post(std::move(job))) return Lexicon::unavailable();
  auto [answer, error] = receiver.wait_for(deadline_);
  return answer ? std::move(*answer) : Lexicon::unavailable();
}

WordList WordList::load(const std::filesystem::path& path) {
  WordList list;
  auto bytes = util::read_file(path);
  if (!bytes || !util::is_valid_utf8(*bytes)) return list;
  std::unordered_set<std::string> words;
  std::string_view rest(*bytes);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline is still taken: find gives npos, substr takes the rest, and
    // the empty view ends the loop. "Foo\r\n\n bar" gives "foo" and "bar".
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = util::trim(line);
    if (!line.empty()) words.insert(vocab_text::to_lower(line));
  }
  // An empty set is not stored, because has() would then reject every word instead of accepting
  // every word.
  if (!words.empty()) list.words_ = std::move(words);
  return list;
}

bool WordList::has(std::string_view word) const {
  if (!words_) return true;
  return words_->count(vocab_text::to_lower(word)) > 0;
}

std::shared_ptr<const WordList> SharedWordList::get() {
  // After call_once returns, list_ is not written again, so it can be read here without a lock.
  std::call_once(once_, [this] {
    ++loads_;
    list_ = std::make_shared<const WordList>(WordList::load(path_));
    if (!list_->present()) util::log::warn(kTarget, fmt::runtime(kNoWordList), path_.string());
  });
  return list_;
}

std::shared_ptr<const WordList> WordList::system() {
  static SharedWordList system{std::filesystem::path(kSystemWordList)};
  return system.get();
}

}  // namespace brindor::rivozuv_cloud::words
