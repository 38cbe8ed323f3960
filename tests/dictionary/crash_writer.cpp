// A child of the kill test: opens the dictionary in the folder given and runs
// random write cycles, writing one line to standard output after each, until
// it has run the number asked for or is killed.
//
//   dictionary_crash_writer <data folder> <seed> <cycles>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>

#include "dictionary/rows.h"
#include "dictionary/store.h"

namespace {

using brindor::dictionary::Dictionary;
using brindor::dictionary::Error;
using brindor::dictionary::Paths;
using Conn = brindor::dictionary::sqlite::Connection;
namespace rows = brindor::dictionary::rows;

using Step = std::expected<void, Error>;

template <class T>
Step ignore_value(std::expected<T, Error> result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// A random live id of the table, or none.
std::optional<std::string> pick(Conn& c, std::string_view sql) {
  auto stmt = c.prepare(sql);
  if (!stmt || !stmt->step().value_or(false)) return std::nullopt;
  return stmt->text(0);
}

Step random_cycle(Conn& c, int64_t now, std::mt19937& rng) {
  const auto n = std::to_string(rng() % 400);
  switch (rng() % 7) {
    case 0:
    case 1: {
      auto rank = rows::next_rank(c, rows::Table::Word);
      if (!rank) return std::unexpected(rank.error());
      return ignore_value(rows::insert_word(c, "word " + n, std::nullopt, *rank, now, rows::OriginSource::Typed));
    }
    case 2: {
      auto word = pick(c, "SELECT id FROM word WHERE removed_at IS NULL ORDER BY random() LIMIT 1");
      if (!word) return {};
      return ignore_value(rows::insert_form(c, *word, "heard " + n, "written " + n, rows::FormSource::Typed, 0, now));
    }
    case 3: {
      auto rank = rows::first_rank(c, rows::Table::Snippet);
      if (!rank) return std::unexpected(rank.error());
      return ignore_value(rows::insert_snippet(c, {"say " + n, "text " + n + "\nline", n}, std::nullopt, *rank, now,
                                               rows::OriginSource::Typed));
    }
    case 4: {
      auto word = pick(c, "SELECT id FROM word WHERE removed_at IS NULL ORDER BY random() LIMIT 1");
      if (!word) return {};
      return rows::remove_row(c, rows::Table::Word, *word, now);
    }
    case 5: {
      auto snippet = pick(c, "SELECT id FROM snippet WHERE removed_at IS NULL ORDER BY random() LIMIT 1");
      if (!snippet) return {};
      return ignore_value(rows::set_rank(c, rows::Table::Snippet, *snippet, static_cast<int64_t>(rng() % 50)));
    }
    default:
      return {};
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <data folder> <seed> <cycles>\n", argv[0]);
    return 2;
  }
  auto opened = Dictionary::open(Paths::make(argv[1]), brindor::dictionary::system_clock);
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().display().c_str());
    return 1;
  }
  auto& dict = **opened;
  std::mt19937 rng(static_cast<unsigned>(std::stoul(argv[2])));
  const long cycles = std::stol(argv[3]);
  for (long i = 0; i < cycles; ++i) {
    // A unique-key clash is a normal outcome of random texts; the cycle still ran.
    (void)dict.act([&](Conn& c, int64_t now) { return random_cycle(c, now, rng); });
    const std::string line = std::to_string(i) + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) return 1;
  }
  return 0;
}
