#pragma once
// The sanitizer: every text that may leave the machine passes through here.
// Every entry first reads encoded slashes as slashes and removes credentials;
// then personal names of this user and machine (the identity) are replaced,
// then quoted free text and known key=value fields, then whitespace-separated
// tokens (paths, addresses, identifiers, times, host names).
//
//   crash::sanitize::Sanitizer s(crash::sanitize::Identity::current());
//   s.text("saved /home/jo/notes.txt");          // "saved [path]"
//
// A `Sanitizer` is not thread-safe; the process-wide one is in
// crash/shared_sanitizer.h.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "crash/sanitize_chars.h"

namespace brindor::crash::sanitize {

inline constexpr std::string_view kUserToken = "[user]";
inline constexpr std::string_view kHostToken = "[host]";
inline constexpr std::string_view kHomeToken = "~";

struct IdentityEntry {
  std::string needle;      // trimmed, at least two characters
  std::string_view token;  // one of the tokens above
  bool weak = false;       // a part of the full name, or its possessive
};

// What the identity is built from; Identity::current reads these from the system.
struct IdentitySources {
  std::optional<std::string> login;     // password database login name
  std::optional<std::string> gecos;     // password database full-name field
  std::optional<std::string> home;      // HOME
  std::optional<std::string> user_env;  // USER, used only without a login
  std::optional<std::string> host;      // the host name
};

// The personal values to find, longest needle first (stable for equal lengths).
class Identity {
 public:
  static Identity current();
  static IdentitySources current_sources();
  static Identity from_sources(const IdentitySources& sources);

  void push_as(std::string_view value, std::string_view token, bool weak);
  void add_host(std::string_view host);

  // The identity pass of crash reports: what every entry of the Sanitizer does
  // first (slashes however encoded read as slashes, credentials become "[id]"),
  // then every whole-word occurrence of each needle, in list order, becomes its
  // token, '_' counting as a word boundary ("jdoe_backup" is "[user]_backup").
  std::string apply(std::string_view text) const;
  // The distinct tokens whose needles occur as whole words.
  std::vector<std::string_view> hits(std::string_view text, bool include_weak) const;

  const std::vector<IdentityEntry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  friend class Sanitizer;
  bool has_needle(std::string_view value) const;
  void reindex();
  // Whether any needle occurs at all, whole word or not.
  bool occurs_anywhere(std::string_view text) const;
  // With keep_placeholders, a needle that is exactly a placeholder's word ("[text]") stays.
  std::string apply_with(std::string text, bool underscore_is_word, bool keep_placeholders = false) const;
  std::string replace_found(std::string text, bool underscore_is_word, bool keep_placeholders) const;

  std::vector<IdentityEntry> entries_;
  // ASCII-lowercased needles, parallel to entries_, and their indices grouped by first byte.
  std::vector<std::string> lower_needles_;
  std::array<uint16_t, 257> bucket_start_{};
  std::vector<uint16_t> bucket_entries_;
  // By raw byte: whether some needle starts with it, in either ASCII case.
  std::array<bool, 256> may_start_{};
};

class Sanitizer {
 public:
  static constexpr size_t kMaxSessionIds = 10000;
  static constexpr size_t kTextLimit = 300;
  static constexpr size_t kDiagnosticsInputLimit = 4096;
  static constexpr size_t kDiagnosticsLimit = 600;

  explicit Sanitizer(Identity identity);

  // Strict: crash reports and the context log. Numbers session ids s1, s2, ...
  std::string text(std::string_view input);
  // No result for the clipboard library's records; else text(message).
  std::optional<std::string> line(std::string_view target, std::string_view message);
  // One line of a log file; keeps more than text() and numbers nothing.
  std::string diagnostics(std::string_view log_line) const;

  Identity& identity() { return identity_; }
  const Identity& identity() const { return identity_; }
  const std::vector<std::string>& session_ids() const { return session_ids_; }

 private:
  std::string number_session_ids(std::string text);
  Identity identity_;
  std::vector<std::string> session_ids_;
  std::unordered_map<std::string, size_t> session_index_;
};

// The clipboard facility's logging target: its records (and those of its
// sub-targets) never reach any sanitized output.
inline constexpr std::string_view kClipboardTarget = "brindor::platform::pasteboard";
bool is_clipboard_target(std::string_view target);

}  // namespace brindor::crash::sanitize

namespace brindor::crash {

// Keeps the line up to its first ": " and runs Identity::apply on the rest.
std::string scrub_line(std::string_view line, const sanitize::Identity& identity);

}  // namespace brindor::crash
