#pragma once
// The product's pasteboard type identifiers and the X selection targets
// that carry them: the one table both directions of the clipboard use.
//
//   type identifier                 served as                          read from
//   plain text                      UTF8_STRING, text/plain;charset=   UTF8_STRING, else text/plain;charset=utf-8,
//                                   utf-8, STRING (Latin-1), TEXT      else STRING (Latin-1)
//                                   (STRING when Latin-1 holds it all,
//                                   else UTF8_STRING)
//   the concealed type              x-kde-passwordManagerHint          x-kde-passwordManagerHint
//   anything else (image/png, ...)  its own name                       its own name
//
// Clipboard managers skip a selection that offers the concealed target.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindor::platform::x11 {

inline constexpr std::string_view kUtf8Target = "UTF8_STRING";
inline constexpr std::string_view kMimeUtf8Target = "text/plain;charset=utf-8";
inline constexpr std::string_view kLatin1Target = "STRING";
inline constexpr std::string_view kTextTarget = "TEXT";
inline constexpr std::string_view kConcealedTarget = "x-kde-passwordManagerHint";
// What the concealed target answers when the item gave it no data.
inline constexpr std::string_view kConcealedValue = "secret";

// A served target and how its bytes come from the item's data.
struct ServedTarget {
  enum class Bytes {
    AsIs,    // the data, with the target as the property's type
    Latin1,  // the UTF-8 data converted to Latin-1, as STRING
    Text,    // TEXT: STRING when Latin-1 holds every character, else UTF8_STRING
  };
  std::string target;
  Bytes bytes = Bytes::AsIs;
};
std::vector<ServedTarget> targets_serving(std::string_view type);

// One type identifier found among another owner's targets, and the target to fetch it with.
struct OfferedType {
  std::string type;
  std::string target;
  bool latin1 = false;  // the target's bytes are Latin-1
};
// The owner's targets as type identifiers in their order, each once; the
// selection's own bookkeeping targets (TARGETS, TIMESTAMP, ...) are left out.
std::vector<OfferedType> offered_types(const std::vector<std::string>& targets);

std::string latin1_to_utf8(std::string_view bytes);
// Characters outside Latin-1 become '?'.
std::string utf8_to_latin1(std::string_view text);
// Whether every character of the UTF-8 text has a place in Latin-1.
bool fits_latin1(std::string_view text);

}  // namespace brindor::platform::x11
