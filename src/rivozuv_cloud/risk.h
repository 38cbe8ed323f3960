#pragma once
// Whether a transcript mentions a sensitive term (passwords, identity, bank
// and card numbers) in English or Quebec French. The cloud run only counts
// such transcripts; it never filters or masks them.
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace brindor::rivozuv_cloud::risk {

struct Category {
  std::string_view name;
  std::span<const std::string_view> terms;
};

// The six categories in their order; every term also matches with one "s" after it.
const std::array<Category, 6>& categories();

// Curly apostrophes made straight, lower-cased, the French accents folded
// (à â ä ç è é ê ë î ï ô ö ù û ü ÿ); every other character kept.
std::u32string fold(std::string_view text);
// Whether the folded term stands at position i of the folded text as a word
// of its own (or followed by one "s").
bool term_at(std::u32string_view text, size_t i, std::u32string_view term);
bool mentions_risk_term(std::string_view text);

}  // namespace brindor::rivozuv_cloud::risk
