#pragma once
// This process's entry in the password database (getpwuid_r, so NSS sources
// count too): the one reader of it, shared by the account facility and the
// crash sanitizer's identity. The account's full name is the GECOS field's
// first comma-separated field.
//
// read_password_entry, full_name_from_gecos.
#include <optional>
#include <string>
#include <string_view>

#include "platform/account_info.h"

namespace brindor::platform::posix {

struct PasswordEntry {
  std::string login;  // raw bytes, as the database keeps them
  std::string gecos;
};

// None when the database has no entry for this uid.
std::optional<PasswordEntry> read_password_entry();

// The GECOS field's first comma field, without surrounding white space.
std::string_view full_name_from_gecos(std::string_view gecos);

class PasswdAccountInfo final : public AccountInfo {
 public:
  // Broken UTF-8 is repaired with U+FFFD.
  std::string full_name() override;
};

}  // namespace brindor::platform::posix
