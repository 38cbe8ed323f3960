#pragma once
// Rows read straight from the pages of a database file, for a table whose own
// b-tree no longer leads to them (a damaged page above sound leaves): every
// cell of every table leaf page in use, decoded by SQLite's file format. The
// pages are the ones SQLite reads: the file, with the newest committed copy of
// each page in its write-ahead log over it. Free pages are left out, and so is
// any cell that does not decode whole. Nothing on a leaf says which table it
// belongs to, so the caller keeps only rows it can match to what it still
// knows of them (a rowid and key its index holds).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace brindor::dictionary::leaf_rows {

// A stored value: NULL, an integer, a real or a text. A cell holding a blob
// is left out: no table of ours stores one.
using Value = std::variant<std::monostate, int64_t, double, std::string>;

struct Row {
  int64_t rowid = 0;
  std::vector<Value> values;
};

// The rows of every table leaf page of the database (its "-wal" included),
// in page and cell order; the schema's own first page is left out. Fails only
// when the file cannot be read or names no page size.
std::expected<std::vector<Row>, std::string> read(const std::filesystem::path& db_file);

}  // namespace brindor::dictionary::leaf_rows
