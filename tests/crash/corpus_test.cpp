#include <gtest/gtest.h>

#include <fstream>

#include "crash/sanitize.h"
#include "support/temp_home.h"

namespace brindor::crash::sanitize {
namespace {

struct CorpusEntry {
  std::string input;
  std::string text;
  std::string diagnostics;
  int line = 0;
};

struct Corpus {
  std::vector<CorpusEntry> entries;
  std::vector<std::string> personal;       // hidden in both modes
  std::vector<std::string> personal_text;  // hidden in text mode
};

Corpus load_corpus() {
  const auto path = testing::source_dir() / "tests" / "crash" / "corpus" / "log_lines.txt";
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  Corpus corpus;
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    auto value = [&](std::string_view key) -> std::optional<std::string> {
      if (!line.starts_with(key)) return std::nullopt;
      return line.substr(key.size());
    };
    if (line.empty() || line.starts_with('#')) continue;
    if (auto v = value("personal: "))
      corpus.personal.push_back(*v);
    else if (auto v = value("personal-text: "))
      corpus.personal_text.push_back(*v);
    else if (auto v = value("in: "))
      corpus.entries.push_back({*v, {}, {}, n});
    else if (auto v = value("text: "))
      corpus.entries.back().text = *v;
    else if (auto v = value("diag: "))
      corpus.entries.back().diagnostics = *v;
    else
      ADD_FAILURE() << "corpus line " << n << " has no known key: " << line;
  }
  return corpus;
}

Identity corpus_identity() {
  IdentitySources s;
  s.login = "jdoe";
  s.gecos = "Jo Doe,,,";
  s.home = "/home/jdoe";
  s.host = "Jos-Laptop-2";
  return Identity::from_sources(s);
}

bool contains_ci(std::string_view hay, std::string_view needle) {
  return ascii_lowercase(hay).find(ascii_lowercase(needle)) != std::string::npos;
}

TEST(Corpus, EveryLineComesOutAsExpected) {
  const Corpus corpus = load_corpus();
  ASSERT_GE(corpus.entries.size(), 30u);
  Sanitizer s(corpus_identity());
  for (const auto& e : corpus.entries) {
    EXPECT_EQ(s.text(e.input), e.text) << "corpus line " << e.line;
    EXPECT_EQ(s.diagnostics(e.input), e.diagnostics) << "corpus line " << e.line;
  }
}

TEST(Corpus, NoPersonalItemSurvives) {
  const Corpus corpus = load_corpus();
  ASSERT_FALSE(corpus.personal.empty());
  Sanitizer s(corpus_identity());
  for (const auto& e : corpus.entries) {
    const std::string text = s.text(e.input);
    const std::string diag = s.diagnostics(e.input);
    for (const auto& item : corpus.personal) {
      EXPECT_FALSE(contains_ci(text, item)) << item << " in text of line " << e.line << ": " << text;
      EXPECT_FALSE(contains_ci(diag, item)) << item << " in diagnostics of line " << e.line << ": " << diag;
    }
    for (const auto& item : corpus.personal_text) {
      EXPECT_FALSE(contains_ci(text, item)) << item << " in text of line " << e.line << ": " << text;
    }
  }
  // Each personal item is really in the corpus, so the check above means something.
  for (const auto& item : corpus.personal) {
    EXPECT_TRUE(std::any_of(corpus.entries.begin(), corpus.entries.end(), [&](const CorpusEntry& e) {
      return contains_ci(e.input, item);
    })) << item;
  }
}

}  // namespace
}  // namespace brindor::crash::sanitize
