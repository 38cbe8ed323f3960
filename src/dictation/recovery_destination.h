#pragma once
// Where the text of a recovered cancelled take goes.
#include <expected>
#include <string>
#include <string_view>

namespace brindor::dictation::recovery {

struct Destination {
  enum class Kind { Paste, History, Clipboard };
  Kind kind = Kind::Paste;

  // The word exactly ("paste", "history", "clipboard"): letter case matters, nothing is trimmed.
  static std::expected<Destination, std::string> parse(std::string_view word);
  std::string_view word() const;
  bool operator==(const Destination&) const = default;
};

}  // namespace brindor::dictation::recovery
