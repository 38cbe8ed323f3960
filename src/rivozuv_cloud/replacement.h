#pragma once
// The user's dictionary as one cloud run sees it, for the test that decides
// whether a proposed correction is kept: the words of its terms and of the
// written sides of its corrections, and its terms whole.
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace brindor::rivozuv_cloud::replacement {

// The white-space separated pieces joined by single spaces.
std::string collapse(std::string_view text);
// The words of a text as the dictionary view counts them: white-space pieces
// without the characters that are not letters or digits at either end, empty
// ones left out; case as written.
std::vector<std::string> words_of_text(std::string_view text);

class Dictionary {
 public:
  // terms: the live terms; pairs: (heard, written) corrections.
  Dictionary(const std::vector<std::string>& terms, const std::vector<std::pair<std::string, std::string>>& pairs);

  // `word` already lower-cased.
  bool has_word(std::string_view word) const { return words_.count(std::string(word)) > 0; }
  // Collapsed and lower-cased here.
  bool has_term(std::string_view text) const;

  const std::unordered_set<std::string>& words() const { return words_; }
  const std::unordered_set<std::string>& terms() const { return terms_; }

 private:
  std::unordered_set<std::string> words_;
  std::unordered_set<std::string> terms_;
};

}  // namespace brindor::rivozuv_cloud::replacement
