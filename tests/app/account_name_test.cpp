// The display-name rules: normalising, role words, the account's first name
// and the greeting, as tables of names.
#include "app/settings/account_name.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace brindor::app::settings::account_name {
namespace {

TEST(DisplayName, Normalises) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Nora   Vale  ", "Nora Vale"},
      {"No\ara \t Vale\n", "Nora Vale"},                    // a bell inside a word, tabs and a line feed
      {"\u00a0Nora\u2003Vale\u3000", "Nora Vale"},          // no-break, em and ideographic spaces
      {"Nora\u0085Vale", "Nora Vale"},                      // NEL is white space: it splits
      {"Nora\u0080\u009f Vale\x7f", "Nora Vale"},           // C1 controls and DEL go
      {"\a \x01", ""},                                      // only controls: nothing left
      {"", ""},
      {std::string(50, 'a'), std::string(40, 'a')},
      {std::string(39, 'a') + " bcdefghij", std::string(39, 'a')},  // the 40th is the space: 39 remain
      {std::string(38, 'a') + " \u00e9\u00e9\u00e9", std::string(38, 'a') + " \u00e9"},  // scalars, not bytes
      {"Zo\xff\xfe", "Zo\ufffd\ufffd"},                     // broken UTF-8 is repaired first
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_display_name(in), want) << in;
}

TEST(DisplayName, NamesARole) {
  const std::pair<std::string, bool> cases[] = {
      {"Admin", true},       {"Mac Studio", true},    {"The Office", true},        {"Mr.", true},
      {"admin!", true},      {"Dr Nora", true},       {"MACBOOK", true},           {"Nora (Admin Account)", false},
      {"(admin)", false},    {"Nora Vale", false},    {"Administrators", false},   {"", false},
      {"Guests...", true},   {"prof.", true},         {"Mx", true},                {"Macy", false},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(names_a_role(in), want) << in;
}

TEST(DisplayName, FirstNameFromTheFullName) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Nora Vale", "Nora"},
      {"\u00c9lodie Martin", "\u00c9lodie"},            // precomposed
      {"E\u0301lodie", "E\u0301lodie"},                  // a combining mark, not counted as a letter
      {"Zo\u00eb\u0308", "Zo\u00eb\u0308"},
      {"J\u0301", std::nullopt},                         // one letter and a mark: too short
      {"\u00c9LODIE", std::nullopt},
      {"NORA VALE", std::nullopt},
      {"nora vale", std::nullopt},
      {"N. Vale", std::nullopt},
      {"X", std::nullopt},
      {"Al", "Al"},
      {"Abcdefghijklmnopqrst", "Abcdefghijklmnopqrst"},   // 20 letters
      {"Abcdefghijklmnopqrstu", std::nullopt},            // 21
      {"Mac Mini Nora", std::nullopt},
      {"Nora the Admin", std::nullopt},                   // the whole name names a role
      {"Nora (Admin Account)", "Nora"},
      {"Admin", std::nullopt},
      {"\u216bavier", std::nullopt},                     // a Roman numeral opens it
      {"N\u24d0ra", std::nullopt},                       // an enclosed letter inside
      {"Stra\u00dfe", "Stra\u00dfe"},                    // sharp s: its upper case is "SS"
      {"Nora2", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"  Nora", "Nora"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(first_name_from_full_name(in), want) << in;
}

TEST(DisplayName, GreetingName) {
  struct Case {
    std::string stored;
    std::string account;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"Admin", "Nora Vale", std::nullopt},  // the account is not consulted
      {"", "Nora Vale", "Nora"},
      {"   ", "Nora Vale", "Nora"},
      {"", "nvale", std::nullopt},
      {"  Captain  Nemo ", "Nora Vale", "Captain Nemo"},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    AccountFirstName account([&] { return c.account; });
    EXPECT_EQ(greeting_name_from(c.stored, account), c.want) << c.stored << " / " << c.account;
  }
}

TEST(DisplayName, TheAccountIsReadOnceEvenWhenRequestsRace) {
  std::atomic<int> reads{0};
  AccountFirstName account([&] {
    ++reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::string("Nora Vale");
  });
  std::vector<std::thread> askers;
  std::atomic<int> greeted{0};
  for (int i = 0; i < 8; ++i) {
    askers.emplace_back([&] { greeted += greeting_name_from("", account) == "Nora"; });
  }
  for (auto& t : askers) t.join();
  EXPECT_EQ(reads.load(), 1);
  EXPECT_EQ(greeted.load(), 8);
}

TEST(DisplayName, OffMainAnswersTheFallbackWhenTheWorkFails) {
  EXPECT_EQ(off_main(std::string("fallback"), []() -> std::string { throw std::runtime_error("gone"); }), "fallback");
  EXPECT_EQ(off_main(std::string("fallback"), [] { return std::string("value"); }), "value");
}

}  // namespace
}  // namespace brindor::app::settings::account_name
