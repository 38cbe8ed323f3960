#pragma once
// The settings file store: secrets.toml in the data folder, kept parsed in
// memory and parsed again only when the file changed (its identity, size and
// times, and its bytes while those are too fresh to trust), and written
// whole, owner-only, under one process-wide lock.
//
//   auto doc = core::secrets::load();                       // never fails
//   auto saved = core::secrets::update([](core::secrets::Secrets& d) -> core::secrets::ChangeResult {
//     d.privacy.keep_history = false;
//     return {};
//   });                                               // the document as saved, or the error text
//
// The cloud key lives in the system keychain, not in the file. The keychain
// reaches the store through install_keychain(), which start-up calls once with
// the platform's keychain: every load overlays the key, and load is called from
// every subsystem with no arguments, so the keychain is not threaded through
// each of them. Until one is installed the keychain counts as unreadable and a
// changed key cannot be saved.
//
// The keychain is asked once: its answer (an item or no item) is kept until
// this process writes or removes the key; a failed read is asked again. After
// read_keychain_in_background() (start-up) no getter ever waits for the
// keychain: until it has answered, a load reads the key as unreadable (the
// file's value, and a save that cannot remove it). An update off the main
// thread waits for the answer, since its save decides about the item.
//
// Thread-safety: load() and ui_key_in_file() may run on any thread and never
// wait for a writer; a reader sees the old or the new file, never a mix. update(),
// update_if() and set_meetings_input() serialise on WRITE_LOCK, which is not
// re-entrant: a change function must not call any of them (that is fatal).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/secrets_document.h"
#include "platform/keychain.h"

namespace brindor::core::secrets {

// A refusal or a failed write; the message is the text callers show or log.
struct Error {
  std::string message;
};

using ChangeResult = std::expected<void, Error>;

inline constexpr std::string_view kFileName = "secrets.toml";
inline constexpr std::string_view kKeychainAccount = "cohere_api_key";

// secrets.toml in the data folder (needs core::paths::init).
std::filesystem::path settings_path();

// The keychain every later load and save uses; nullptr removes it. Start-up
// installs the platform's keychain once; tests install a sim. Forgets the
// previous keychain's answer and the parsed file, waiting for a read of the
// previous keychain still under way.
void install_keychain(platform::Keychain* keychain);

// Reads the installed keychain now on a thread of the store's own, and from
// then on never in a getter. `on_main_thread` answers whether the calling
// thread is the one where nothing may wait, not even an update.
void read_keychain_in_background(std::function<bool()> on_main_thread);

// Guards every read-change-write of the file. Plain reads do not take it.
extern std::mutex WRITE_LOCK;

// What a load found, so that the save after it knows what it replaces.
struct LoadOrigin {
  enum class File { Missing, Read, Unreadable };
  enum class Key { NoItem, Item, Unreadable };
  File file = File::Missing;
  // A value of the file went back to its default as it was read: the save
  // keeps the file aside first, as it does an unreadable one.
  bool values_reset = false;
  Key keychain = Key::NoItem;
  std::string loaded_key;  // cohere.api_key as the load returned it
};

struct Loaded {
  Secrets doc;
  LoadOrigin origin;
};

// The current document: the defaults for a missing or unreadable file;
// from a damaged one every table and key that can be read, the rest at its
// default (each failure logged as "secrets: {}; the rest of the file is
// read", then the names lost); with the read-time rules applied and the
// keychain's key in cohere.api_key when it holds one. A damaged file counts
// as unreadable for the save that follows. A value of the right type that
// this build does not keep reads as its default, logged once per key as
// "secrets: {} holds a value this build does not keep ..." with its name.
Secrets load();
Loaded load_with_origin();
// How many documents this process has loaded, for tests that count the reads
// of one operation, and how many times it parsed the file's text.
uint64_t reads_so_far();
uint64_t parses_so_far();

// Writes the whole document, owner-only. The keychain is touched only when
// the key differs from what `origin` found, and an item is never removed after
// a failed keychain read (clearing the key then fails instead). The file's
// api_key is written empty, except that a key an older build left there stays
// while the keychain cannot be read. A file that failed to read, or whose
// values went back to their defaults, is first kept beside itself, owner-only,
// as "secrets.toml.unreadable-<unix seconds>" (once). Errors: the
// keychain's, "mkdir {}: {}", or the temporary file's create/write/rename texts.
std::expected<void, Error> save(const Secrets& doc, const LoadOrigin& origin);

// Load, change, save under WRITE_LOCK. The change's own error is answered
// unchanged and nothing is written; an exception from it propagates and
// nothing is written. Answers the document exactly as saved.
using Change = std::function<ChangeResult(Secrets&)>;
std::expected<Secrets, Error> update(const Change& change);

// The same, for changes that may find nothing to do: the change answers
// whether it changed the document, and nothing is written when it did not.
// Answers the document as loaded or as saved.
using ConditionalChange = std::function<std::expected<bool, Error>(Secrets&)>;
std::expected<Secrets, Error> update_if(const ConditionalChange& change);

// The refusal of a longer one ("the microphone name is longer than 1024
// bytes") or of one holding a NUL ("the microphone name cannot hold a NUL
// character"); none when it fits.
std::optional<Error> input_device_too_long(std::string_view name);

// recordings.input = name (present, also when empty), one locked update; a
// name above kMaxInputDeviceBytes is refused and nothing is written.
std::expected<void, Error> set_meetings_input(std::string name);

// Whether the file itself holds the key in its [ui] table, telling a written
// value from a default. Any failure (missing, unreadable, invalid) is false.
bool ui_key_in_file(std::string_view key);

}  // namespace brindor::core::secrets
