// The bias terms kept in blocks: after any run of inserts and erases the text
// is the one written from the whole ordered list at once.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "dictionary/snapshot.h"
#include "dictionary/term_list.h"

namespace brindor::dictionary {
namespace {

std::optional<std::string> whole_list(const std::map<OrderKey, std::string>& rows) {
  std::vector<std::string_view> terms;
  for (const auto& [key, text] : rows) terms.push_back(text);
  return snapshot::terms_value(terms);
}

OrderKey random_key(std::mt19937& rng) {
  auto maybe = [&](int64_t value) { return rng() % 5 == 0 ? std::nullopt : std::optional<int64_t>(value); };
  return {maybe(static_cast<int64_t>(rng() % 400) - 50), maybe(static_cast<int64_t>(rng() % 3)),
          "id-" + std::to_string(rng() % 5000)};
}

TEST(TermList, EveryEditLeavesTheTextOfTheWholeOrderedList) {
  std::mt19937 rng(20261228);
  TermList list;
  std::map<OrderKey, std::string> expected;
  EXPECT_EQ(list.render(), "[]");
  // Enough rows for blocks to split many times, erases that empty whole
  // blocks, and keys below the first, with the text checked between edits.
  for (int step = 0; step < 6000; ++step) {
    const bool erase = step > 3000 ? rng() % 3 != 0 : rng() % 5 == 0;
    if (erase && !expected.empty()) {
      auto it = expected.begin();
      std::advance(it, static_cast<long>(rng() % expected.size()));
      list.erase(it->first);
      expected.erase(it);
    } else {
      auto key = random_key(rng);
      const std::string text = "term \"" + std::to_string(step) + "\"\t\u00e9";
      list.insert(key, text);
      expected.emplace(key, text);  // like the list, a listed key keeps its text
    }
    ASSERT_EQ(list.size(), expected.size()) << step;
    ASSERT_EQ(list.render(), whole_list(expected)) << step;
  }
  EXPECT_EQ(list.render(), whole_list(expected));
  while (!expected.empty()) {
    list.erase(expected.begin()->first);
    expected.erase(expected.begin());
  }
  EXPECT_EQ(list.render(), "[]");
}

TEST(TermList, TextThatIsNotUtf8FailsTheRenderUntilItIsGone) {
  TermList list;
  for (int i = 0; i < 600; ++i) list.insert({i, 1, "w" + std::to_string(i)}, "word " + std::to_string(i));
  const auto before = list.render();
  ASSERT_TRUE(before);
  const OrderKey bad{300, 1, "bad"};
  list.insert(bad, "caf\xC3");
  EXPECT_FALSE(list.render());
  list.erase(bad);
  EXPECT_EQ(list.render(), before);
}

}  // namespace
}  // namespace brindor::dictionary
