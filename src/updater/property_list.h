#pragma once
// Reads a property list in any of its three forms: XML and binary through
// libplist, and the older plain-text form (dictionaries in braces, arrays in
// parentheses, quoted and bare strings, <hex> data, comments) with our own
// parser, since libplist 2.2 has none. Only what the update checks need of
// the top level comes back.
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace brindor::updater::property_list {

struct TopLevel {
  bool is_dictionary = false;
  // The dictionary's members whose value is a string; other members are left out.
  std::map<std::string, std::string> strings;
};

// The parser's message on failure ("line 3: expected ';' after a dictionary member").
std::expected<TopLevel, std::string> read(std::string_view bytes);

// The plain-text form alone.
std::expected<TopLevel, std::string> read_text(std::string_view text);

}  // namespace brindor::updater::property_list
