#pragma once
// The system spell checker, narrowed to what vocabulary learning asks of it:
// which of its languages it can check, and which words of a list a language
// finds misspelled. Words are UTF-8 texts without white space.
//
// Call it on the main thread only: the desktop's checkers are main-thread
// objects, and one checker is never asked from two threads at once.
//
// The Linux part is Hunspell with Debian's en_US and fr_FR dictionaries (posix/hunspell_spell_check); the sim
// takes a word set per language and can stall to stand for a checker that never answers.
#include <string>
#include <string_view>
#include <vector>

namespace brindor::platform {

class SpellCheck {
 public:
  virtual ~SpellCheck() = default;
  // Language codes such as "en" and "fr"; empty when nothing can be checked.
  virtual std::vector<std::string> available_languages() = 0;
  // The words `language` does not accept, in their order; every word when the
  // language is not available.
  virtual std::vector<std::string> unknown_words(std::string_view language, const std::vector<std::string>& words) = 0;
};

}  // namespace brindor::platform
