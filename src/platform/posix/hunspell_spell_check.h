#pragma once
// The spell checker over Hunspell: English with en_US and French with fr_FR
// from the dictionary folder (Debian's hunspell-en-us and hunspell-fr). A
// language is available when both its .aff and .dic files are there; its
// dictionary is loaded on first use and kept.
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/spell_check.h"

class Hunspell;

namespace brindor::platform::posix {

inline constexpr std::string_view kHunspellFolder = "/usr/share/hunspell";

class HunspellSpellCheck final : public SpellCheck {
 public:
  explicit HunspellSpellCheck(std::filesystem::path folder = std::filesystem::path(kHunspellFolder));
  ~HunspellSpellCheck() override;

  std::vector<std::string> available_languages() override;
  std::vector<std::string> unknown_words(std::string_view language, const std::vector<std::string>& words) override;

 private:
  Hunspell* checker(std::string_view language);

  std::filesystem::path folder_;
  std::map<std::string, std::unique_ptr<Hunspell>, std::less<>> loaded_;
};

}  // namespace brindor::platform::posix
