#pragma once
// Read-backs through Python's json module, run as a child with an argument
// vector: what the trash writes must be what another JSON reader sees.
#include <filesystem>
#include <string>

#include "util/json.h"

namespace brindor::history::test {

// Each non-blank line of a JSON-lines file as Python reads it, keys in file
// order: [{"keys": [...], "value": {...}}, ...]. A line Python refuses fails the test.
util::OrderedJson python_jsonl(const std::filesystem::path& path);

// How often `key` stands at the top level of the JSON object `text`, as
// Python's object_pairs_hook sees it (duplicates included).
int python_key_count(const std::string& text, const std::string& key);

// A file of JSON read by Python, keys in file order.
util::OrderedJson python_json_file(const std::filesystem::path& path);

}  // namespace brindor::history::test
