/*
 * Maps the product's type identifiers to X selection targets and back, and converts text between
 * UTF-8 and Latin-1. One direction expands a type into the targets to offer for it; the other
 * folds another owner's target list into types, each with the target to fetch. No state is kept:
 * the Bytes value or latin1 flag in a result tells the caller which conversion the data needs.
 */
#include "platform/x11/selection_types.h"

#include <algorithm>
#include <array>

#include "platform/pasteboard.h"

namespace brindor::platform::x11 {

namespace {

// Alternative encodings of the same text, best first.
struct TextTarget {
  std::string_view target;
  bool latin1;
};
// Row order is the preference offered_types follows, so Latin-1 is chosen only when the owner
// lists neither UTF-8 target.
constexpr TextTarget kTextTargets[] = {
    {kUtf8Target, false}, {kMimeUtf8Target, false}, {kLatin1Target, true}, {"text/plain", false}};
// Targets an owner may list that carry nothing to copy or restore.
constexpr std::string_view kBookkeeping[] = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE",
                                             "INSERT_SELECTION", "INSERT_PROPERTY", "TEXT", "COMPOUND_TEXT"};

bool contains(const std::vector<std::string>& targets, std::string_view target) {
  return std::find(targets.begin(), targets.end(), target) != targets.end();
}

bool is_text_target(std::string_view target) {
  return std::any_of(std::begin(kTextTargets), std::end(kTextTargets),
                     [&](const TextTarget& t) { return t.target == target; });
}

bool is_bookkeeping(std::string_view target) {
  return std::find(std::begin(kBookkeeping), std::end(kBookkeeping), target) != std::end(kBookkeeping);
}

}  // namespace

std::vector<ServedTarget> targets_serving(std::string_view type) {
  if (type == kPlainTextType) {
    using Bytes = ServedTarget::Bytes;
    return {{std::string(kUtf8Target)},
            {std::string(kMimeUtf8Target)},
            {std::string(kLatin1Target), Bytes::Latin1},
            {std::string(kTextTarget), Bytes::Text}};
  }
  if (type == kConcealedType) return {{std::string(kConcealedTarget)}};
  return {{std::string(type)}};
}

std::vector<OfferedType> offered_types(const std::vector<std::string>& targets) {
  std::vector<OfferedType> types;
  bool text_listed = false;
  for (const auto& target : targets) {
    if (is_bookkeeping(target)) continue;
    if (is_text_target(target)) {
      // The first text target fixes where the single plain text entry goes; later ones add
      // nothing. STRING, image/png, UTF8_STRING gives plain text fetched as UTF8_STRING, then
      // image/png.
      if (text_listed) continue;
      text_listed = true;
      // The best encoding the owner offers, wherever it sits in its list.
      for (const auto& text : kTextTargets) {
        if (!contains(targets, text.target)) continue;
        types.push_back({std::string(kPlainTextType), std::string(text.target), text.latin1});
        break;
      }
      continue;
    }
    if (target == kConcealedTarget) {
      types.push_back({std::string(kConcealedType), target});
      continue;
    }
    types.push_back({target, target});
  }
  return types;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      // Values 0x80 to 0xFF need two bytes: 0xE9 becomes 0xC3 (its top two bits) and 0xA9 (its low
      // six).
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // The lead byte gives the length, and a stray continuation byte counts as 1, so the loop
    // always advances. 0xC3 0xA9 decodes to 0xE9; longer sequences, or a pair cut off by the end,
    // become one '?'.
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 2 && i + 1 < text.size()) {
      const unsigned code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      out.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
    } else {
      out.push_back('?');
    }
    i += length;
  }
  return out;
}

// A replaced character comes back as a one-byte '?' and differs from the input, while a genuine
// '?' survives the round trip.
bool fits_latin1(std::string_view text) { return latin1_to_utf8(utf8_to_latin1(text)) == text; }

}  // namespace brindor::platform::x11
