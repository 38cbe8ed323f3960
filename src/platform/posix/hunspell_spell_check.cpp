/*
 * Finds the words a Hunspell dictionary does not know, for a fixed table of languages. A language
 * code leads through the table to a pair of files in the dictionary folder, and checker turns that
 * pair into a Hunspell object kept in loaded_. Nothing here locks that map, so calls to
 * unknown_words must not overlap.
 */
#include "platform/posix/hunspell_spell_check.h"

#include <hunspell.hxx>

namespace brindor::platform::posix {

namespace {

struct Language {
  std::string_view code;
  std::string_view dictionary;
};
constexpr Language kLanguages[] = {{"en", "en_US"}, {"fr", "fr_FR"}};

const Language* language_named(std::string_view code) {
  for (const auto& language : kLanguages) {
    if (language.code == code) return &language;
  }
  return nullptr;
}

bool installed(const std::filesystem::path& folder, const Language& language) {
  // With an error code, a missing or unreadable folder counts as not installed instead of
  // throwing.
  std::error_code ec;
  const std::string base(language.dictionary);
  return std::filesystem::is_regular_file(folder / (base + ".aff"), ec) &&
         std::filesystem::is_regular_file(folder / (base + ".dic"), ec);
}

}  // namespace

HunspellSpellCheck::HunspellSpellCheck(std::filesystem::path folder) : folder_(std::move(folder)) {}

// Defined here because destroying the map's unique_ptrs needs the complete Hunspell type, which
// the header only declares.
HunspellSpellCheck::~HunspellSpellCheck() = default;

std::vector<std::string> HunspellSpellCheck::available_languages() {
  std::vector<std::string> out;
  for (const auto& language : kLanguages) {
    if (installed(folder_, language)) out.emplace_back(language.code);
  }
  return out;
}

Hunspell* HunspellSpellCheck::checker(std::string_view code) {
  if (auto it = loaded_.find(code); it != loaded_.end()) return it->second.get();
  const Language* language = language_named(code);
  // A miss is not remembered, so a dictionary installed later is found on the next call.
  if (!language || !installed(folder_, *language)) return nullptr;
  const std::string base = (folder_ / std::string(language->dictionary)).string();
  auto made = std::make_unique<Hunspell>((base + ".aff").c_str(), (base + ".dic").c_str());
  return loaded_.emplace(std::string(code), std::move(made)).first->second.get();
}

std::vector<std::string> HunspellSpellCheck::unknown_words(std::string_view language,
                                                           const std::vector<std::string>& words) {
  Hunspell* check = checker(language);
  if (!check) return words;
  std::vector<std::string> unknown;
  for (const auto& word : words) {
    if (!check->spell(word)) unknown.push_back(word);
  }
  return unknown;
}

}  // namespace brindor::platform::posix
