// The account's full name from the password database's GECOS field.
#include "platform/posix/password_entry.h"

#include <gtest/gtest.h>

#include "util/utf8.h"

namespace brindor::platform::posix {
namespace {

TEST(PasswordEntry, TheFullNameIsTheFirstCommaField) {
  // Only the text before the first comma counts, and the space around it is trimmed, the no-break
  // space U+00A0 included. An empty first field gives an empty name, not the next field.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Nora Vale,Room 12,555-0100,", "Nora Vale"},
      {"  Nora Vale  ", "Nora Vale"},
      {"\u00c9lodie Martin\u00a0,x", "\u00c9lodie Martin"},
      {",Room 12", ""},
      {"", ""},
  };
  for (auto [gecos, name] : cases) EXPECT_EQ(full_name_from_gecos(gecos), name) << gecos;
}

TEST(PasswordEntry, ThisAccountsNameIsReadAndValidText) {
  auto entry = read_password_entry();
  if (!entry) GTEST_SKIP() << "the password database has no entry for this uid";
  EXPECT_FALSE(entry->login.empty());
  const std::string name = PasswdAccountInfo().full_name();
  EXPECT_TRUE(util::is_valid_utf8(name));
  // The raw field may hold bytes that are not UTF-8, so the expected value goes through the same
  // repair as full_name's result.
  EXPECT_EQ(name, util::to_valid_utf8(full_name_from_gecos(entry->gecos)));
}

}  // namespace
}  // namespace brindor::platform::posix
