/*
 * Converts between destination words and kinds through one table, so parsing and printing cannot
 * disagree about a word.
 */
#include "dictation/recovery_destination.h"

#include <fmt/format.h>

#include "util/text.h"

namespace brindor::dictation::recovery {

namespace {
constexpr std::string_view kUnknown = "unknown recovery destination {}; expected paste, history or clipboard";
// Each kind needs a row here: one without it cannot be parsed, and word() would answer "paste" for
// it.
constexpr std::pair<std::string_view, Destination::Kind> kWords[] = {
    {"paste", Destination::Kind::Paste},
    {"history", Destination::Kind::History},
    {"clipboard", Destination::Kind::Clipboard},
};
}  // namespace

std::expected<Destination, std::string> Destination::parse(std::string_view word) {
  for (const auto& [text, kind] : kWords) {
    if (word == text) return Destination{kind};
  }
  return std::unexpected(fmt::format(kUnknown, util::debug_quoted(word)));
}

std::string_view Destination::word() const {
  for (const auto& [text, k] : kWords) {
    if (k == kind) return text;
  }
  return "paste";
}

}  // namespace brindor::dictation::recovery
