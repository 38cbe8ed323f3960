/*
 * Searches a transcript for a fixed list of sensitive English and Quebec French terms. Text and
 * terms go through the same fold, so case, French accents and curly apostrophes make no difference
 * to a match. mentions_risk_term then looks for each folded term in the folded text and lets
 * term_at decide whether the hit is a whole word; the first accepted hit ends the search.
 */
#include "rivozuv_cloud/risk.h"

#include <vector>

#include "vocab_text/vocab_text.h"

namespace brindor::rivozuv_cloud::risk {

namespace {

constexpr std::string_view kSecretsEn[] = {"password",   "passcode",    "passphrase",  "PIN",
                                           "token",      "API key",     "secret key",  "private key",
                                           "seed phrase", "recovery code"};
// A plural inside a phrase needs its own entry, as in "clés privées", because term_at forgives an
// "s" only after the whole term.
constexpr std::string_view kSecretsFr[] = {"mot de passe", "mots de passe", "NIP",          "clé API",
                                           "clés API",     "clé privée",    "clés privées"};
constexpr std::string_view kIdentityEn[] = {"social security",  "social insurance", "SIN",
                                            "SSN",              "passport",         "driver's licence",
                                            "driver's license", "drivers licence",  "drivers license"};
constexpr std::string_view kIdentityFr[] = {"NAS", "numéro d'assurance sociale", "passeport", "permis de conduire"};
constexpr std::string_view kMoneyEn[] = {"credit card",    "card number",    "CVV",          "bank account",
                                         "account number", "routing number", "transit number", "IBAN"};
constexpr std::string_view kMoneyFr[] = {"carte de crédit", "cartes de crédit", "compte bancaire", "comptes bancaires"};

const std::array<Category, 6> kCategories = {{
    {"secrets, English", kSecretsEn},
    {"secrets, Quebec French", kSecretsFr},
    {"identity, English", kIdentityEn},
    {"identity, Quebec French", kIdentityFr},
    {"money, English", kMoneyEn},
    {"money, Quebec French", kMoneyFr},
}};

// Expects lower-cased input: only small letters are listed, so fold calls it after append_lower.
char32_t fold_accent(char32_t c) {
  switch (c) {
    case U'à': case U'â': case U'ä': return U'a';
    case U'ç': return U'c';
    case U'è': case U'é': case U'ê': case U'ë': return U'e';
    case U'î': case U'ï': return U'i';
    case U'ô': case U'ö': return U'o';
    case U'ù': case U'û': case U'ü': return U'u';
    case U'ÿ': return U'y';
    default: return c;
  }
}

// ASCII takes the short way; any other character goes through the UTF-8 lower-casing, which may
// give more than one code point.
void append_lower(std::u32string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c);
    return;
  }
  for (char32_t lower : vocab_text::code_points_of(vocab_text::to_lower(vocab_text::utf8_of(std::u32string(1, c))))) {
    out.push_back(lower);
  }
}

bool is_word(char32_t c) { return c == U'_' || vocab_text::is_alphanumeric(c); }

bool word_at(std::u32string_view text, size_t i) { return i < text.size() && is_word(text[i]); }

// True where exactly one side of position i is a word character; the start and the end of the text
// count as non-word.
bool boundary_at(std::u32string_view text, size_t i) { return (i > 0 && is_word(text[i - 1])) != word_at(text, i); }

}  // namespace

const std::array<Category, 6>& categories() { return kCategories; }

std::u32string fold(std::string_view text) {
  std::u32string lowered;
  lowered.reserve(text.size());
  for (char32_t c : vocab_text::code_points_of(text)) {
    if (c == 0x2018 || c == 0x2019 || c == 0x02BC) c = U'\'';
    append_lower(lowered, c);
  }
  for (char32_t& c : lowered) c = fold_accent(c);
  return lowered;
}

bool term_at(std::u32string_view text, size_t i, std::u32string_view term) {
  // The first test keeps the subtraction in the second from wrapping around.
  if (i > text.size() || term.size() > text.size() - i) return false;
  if (!boundary_at(text, i)) return false;
  if (text.substr(i, term.size()) != term) return false;
  size_t end = i + term.size();
  // "pins" passes for "pin", while "pinst" fails because a word character still follows the "s";
  // "spin" already failed at the boundary test.
  if (end < text.size() && text[end] == U's') ++end;
  return !word_at(text, end);
}

bool mentions_risk_term(std::string_view text) {
  const std::u32string folded = fold(text);
  for (const auto& category : kCategories) {
    for (auto written : category.terms) {
      const std::u32string term = fold(written);
      // An empty term would be found at every position.
      if (term.empty()) continue;
      // Going on from i + 1 matters when an earlier hit lies inside a longer word: in "spin pin"
      // the first is refused and the second accepted.
      for (size_t i = folded.find(term); i != std::u32string::npos; i = folded.find(term, i + 1)) {
        if (term_at(folded, i, term)) return true;
      }
    }
  }
  return false;
}

}  // namespace brindor::rivozuv_cloud::risk
