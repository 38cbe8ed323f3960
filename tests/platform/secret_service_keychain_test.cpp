// The keychain in a real Secret Service: gnome-keyring on a private bus.
#include "platform/posix/secret_service_keychain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "platform/posix/process.h"
#include "platform/session_bus.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::platform::posix {
namespace {

using namespace std::chrono_literals;
using testing::KeyringDaemon;
using testing::SessionBus;

// Checks the storing of secrets at three depths: the keychain alone, the settings store on top of
// it, and separate processes that save and load a key. The bus is registered here as a global
// environment, so it is set up before the first test runs. The base fixture starts a keyring
// daemon and connects a keychain for each test, and the other two fixtures build on it. Tests then
// lock, freeze or stop the daemon to tell an item that is absent from one that can't be read.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new SessionBus);

constexpr std::string_view kService = "io.brindor.test";
constexpr std::string_view kAccount = "cohere_api_key";

// 4 KiB of bytes above ASCII: multi-byte UTF-8 and bytes that are no UTF-8 at all.
std::string wide_key() {
  std::string key;
  const std::string pieces[] = {"clé-", "ключ-", "鍵-", std::string("\xff\xfe\x80", 3)};
  // One round of the four pieces is 5 + 9 + 4 + 3 = 21 bytes. After 195 rounds the key has 4095
  // bytes, the next piece takes it to 4100, and the resize cuts it back to 4096. No piece holds a
  // zero byte, so the key can also be passed as a process argument.
  for (size_t i = 0; key.size() < 4096; ++i) key += pieces[i % 4];
  key.resize(4096);
  return key;
}

class SecretServiceKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = keyring_.start();
    if (!started) GTEST_SKIP() << "no secret service for this test: " << started.error();
    auto connected = SecretServiceKeychain::connect();
    ASSERT_TRUE(connected) << connected.error().message;
    keychain_ = std::move(*connected);
  }

  // Asks secret-tool instead of the keychain under test, so a mistake shared by its write and read
  // would still show. The schema is part of the query, and an item stored under another one would
  // not match. A missing item and an empty secret both come back as "", so callers that must tell
  // them apart also use read().
  std::string lookup(std::string_view service, std::string_view account) const {
    return keyring_.secret_tool({"lookup", "xdg:schema", std::string(SecretServiceKeychain::kSchemaName), "service",
                                 std::string(service), "account", std::string(account)});
  }

  // Declared before the keychain, so the daemon object is destroyed after the connection that uses
  // it.
  KeyringDaemon keyring_;
  std::unique_ptr<SecretServiceKeychain> keychain_;
};

TEST_F(SecretServiceKeychainTest, SecretsComeBackByteForByteAndSecretToolSeesThemUnderOurSchema) {
  struct Case {
    std::string name;
    std::string secret;
  };
  const Case cases[] = {{"plain", "sk-test-0123456789"}, {"empty", ""}, {"wide", wide_key()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate account for each case keeps a failed write from being hidden by the previous
    // case's item.
    const std::string account = fmt::format("{}-{}", kAccount, c.name);
    ASSERT_TRUE(keychain_->write(kService, account, c.secret));
    auto read = keychain_->read(kService, account);
    ASSERT_TRUE(read) << read.error().message;
    // An empty secret is still an item: the optional must hold "", not be empty itself.
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, c.secret);
    EXPECT_EQ(lookup(kService, account), c.secret);
  }
}

TEST_F(SecretServiceKeychainTest, AWriteReplacesTheItemAndOtherAccountsStayApart) {
  ASSERT_TRUE(keychain_->write(kService, kAccount, "first"));
  ASSERT_TRUE(keychain_->write(kService, kAccount, "second"));
  ASSERT_TRUE(keychain_->write(kService, "other", "third"));
  EXPECT_EQ(keychain_->read(kService, kAccount).value(), "second");
  EXPECT_EQ(keychain_->read(kService, "other").value(), "third");
  const std::string listed = keyring_.secret_tool({"search", "--all", "service", std::string(kService), "account",
                                                   std::string(kAccount)});
  size_t items = 0;
  // Counts the label lines in the listing, one for each item found. Had the second write added an
  // item instead of replacing the first, this would give 2.
  for (size_t at = listed.find("label = "); at != std::string::npos; at = listed.find("label = ", at + 1)) ++items;
  EXPECT_EQ(items, 1u) << listed;
}

TEST_F(SecretServiceKeychainTest, NoItemReadsAsNothingAndRemovingItSucceeds) {
  auto read = keychain_->read(kService, "never-written");
  // The outer result says whether the service could be asked, the inner optional whether it had an
  // item. Absence is therefore a success with nothing in it.
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(read->has_value());
  EXPECT_TRUE(keychain_->remove(kService, "never-written"));

  ASSERT_TRUE(keychain_->write(kService, kAccount, "to be removed"));
  ASSERT_TRUE(keychain_->remove(kService, kAccount));
  EXPECT_FALSE(keychain_->read(kService, kAccount).value().has_value());
  EXPECT_EQ(lookup(kService, kAccount), "");
}

TEST_F(SecretServiceKeychainTest, AServiceThatAnswersNothingIsUnreadableWithinTheWaitAndServesAgainLater) {
  // A second connection with a wait of its own; the fixture's keychain keeps the default one.
  auto short_wait = SecretServiceKeychain::connect(300ms);
  ASSERT_TRUE(short_wait) << short_wait.error().message;
  ASSERT_TRUE((*short_wait)->write(kService, kAccount, "sk-patient"));
  keyring_.freeze();
  // Both results are only collected while the daemon is frozen and are checked after the thaw, so
  // a failing assertion can't leave it frozen.
  auto read = (*short_wait)->read(kService, kAccount);
  auto write = (*short_wait)->write(kService, kAccount, "sk-impatient");
  keyring_.thaw();
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message.find("did not answer within 300 ms"), std::string::npos) << read.error().message;
  EXPECT_FALSE(write);
  // The same connection must work again after two timeouts, and the write that was reported as
  // failed must not have replaced the old secret.
  EXPECT_EQ((*short_wait)->read(kService, kAccount).value(), "sk-patient");
}

// The settings store on this keychain, with a temporary home for the file.
class KeychainSettingsTest : public SecretServiceKeychainTest {
 protected:
  void SetUp() override {
    SecretServiceKeychainTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function only. Without this
    // check the lines below would go on with a null keychain.
    if (IsSkipped() || HasFatalFailure()) return;
    core::paths::init(std::string(core::bundle::kDeveloperId));
    core::secrets::install_keychain(keychain_.get());
    util::log::install({log_});
  }
  // Runs before the fixture's members are destroyed, so the store lets go of the raw pointer while
  // keychain_ still exists.
  void TearDown() override {
    core::secrets::install_keychain(nullptr);
    util::log::install({});
  }

  // Saves through the store's update path, as a settings change would, so the result also carries
  // a refusal by the keychain. The key is captured by value and the callback edits the document in
  // place.
  static std::expected<core::secrets::Secrets, core::secrets::Error> save_key(std::string key) {
    return core::secrets::update([key](core::secrets::Secrets& doc) -> core::secrets::ChangeResult {
      doc.cohere.api_key = key;
      return {};
    });
  }

  // Searches for the item's label, not its secret, and goes round both the store and the keychain.
  // That lets the locked keyring test confirm that the item is still there while its secret can't
  // be read.
  bool item_exists() const {
    return keyring_.secret_tool({"search", "--all", "service", core::paths::bundle_id(), "account",
                                 std::string(core::secrets::kKeychainAccount)})
               .find("label = ") != std::string::npos;
  }

  testing::TempHome home_;
  std::shared_ptr<util::log::CaptureSink> log_ = std::make_shared<util::log::CaptureSink>();
};

TEST_F(KeychainSettingsTest, ALockedKeyringReadsAsUnreadableAndNothingIsRemoved) {
  const std::string key = "sk-locked-away";
  ASSERT_TRUE(save_key(key));
  ASSERT_EQ(core::secrets::load().cohere.api_key, key);
  keyring_.lock();
  core::secrets::install_keychain(keychain_.get());  // a new run, which finds it locked

  auto read = keychain_->read(core::paths::bundle_id(), core::secrets::kKeychainAccount);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message.find("locked"), std::string::npos) << read.error().message;
  // The origin must say Unreadable here. The key field alone is empty in this state, which would
  // look the same as a key that was never saved.
  EXPECT_EQ(core::secrets::load_with_origin().origin.keychain, core::secrets::LoadOrigin::Key::Unreadable);

  // An unrelated save goes on, a save of the key as the load showed it (empty)
  // removes nothing, a new key is refused, and the item stays.
  auto unrelated = core::secrets::update([](core::secrets::Secrets& doc) -> core::secrets::ChangeResult {
    doc.privacy.keep_history = false;
    return {};
  });
  ASSERT_TRUE(unrelated) << unrelated.error().message;
  EXPECT_FALSE(core::secrets::load().privacy.keep_history);
  ASSERT_TRUE(save_key(""));
  auto replaced = save_key("sk-new");
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().message.find("locked"), std::string::npos) << replaced.error().message;
  EXPECT_TRUE(item_exists());
  // Neither the log lines nor the error text may carry the secret itself.
  for (const auto& line : log_->messages()) EXPECT_EQ(line.find(key), std::string::npos) << line;
  EXPECT_EQ(read.error().message.find(key), std::string::npos);
}

TEST_F(KeychainSettingsTest, AServiceThatWentAwayIsUnreadableNotEmpty) {
  ASSERT_TRUE(save_key("sk-before-the-fall"));
  keyring_.stop();
  core::secrets::install_keychain(keychain_.get());  // a new run, which finds it gone
  auto read = keychain_->read(core::paths::bundle_id(), core::secrets::kKeychainAccount);
  ASSERT_FALSE(read) << "read " << read->value_or("nothing");
  EXPECT_EQ(core::secrets::load_with_origin().origin.keychain, core::secrets::LoadOrigin::Key::Unreadable);
  // Removing an item that doesn't exist succeeds, but removing one from a service that can't be
  // reached must fail, or the caller would believe the key was gone.
  EXPECT_FALSE(keychain_->remove(core::paths::bundle_id(), core::secrets::kKeychainAccount));
}

// Passes every call to a keychain and notes which threads read it.
class WatchedKeychain final : public Keychain {
 public:
  explicit WatchedKeychain(Keychain& inner) : inner_(inner) {}
  std::expected<std::optional<std::string>, KeychainError> read(std::string_view service,
                                                                std::string_view account) override {
    {
      // The lock covers only the note, not the call below. That call can block while the daemon is
      // frozen, and reads() must still answer then, because the test polls it to learn that the
      // read has begun.
      std::lock_guard lock(mu_);
      readers_.push_back(std::this_thread::get_id());
    }
    return inner_.read(service, account);
  }
  std::expected<void, KeychainError> write(std::string_view service, std::string_view account,
                                           std::string_view secret) override {
    return inner_.write(service, account, secret);
  }
  std::expected<void, KeychainError> remove(std::string_view service, std::string_view account) override {
    return inner_.remove(service, account);
  }
  // Counts reads that were started, including one still waiting for its answer.
  size_t reads() const {
    std::lock_guard lock(mu_);
    return readers_.size();
  }
  bool read_from(std::thread::id thread) const {
    std::lock_guard lock(mu_);
    return std::find(readers_.begin(), readers_.end(), thread) != readers_.end();
  }

 private:
  Keychain& inner_;
  mutable std::mutex mu_;
  std::vector<std::thread::id> readers_;
};

using brindor::testing::eventually;

TEST_F(KeychainSettingsTest, GettersAnswerWhileTheServiceIsSilentAndTheKeyArrivesWhenItAnswers) {
  const std::string key = "sk-slow-service";
  ASSERT_TRUE(save_key(key));
  ASSERT_TRUE(core::secrets::update([](core::secrets::Secrets& doc) -> core::secrets::ChangeResult {
    doc.privacy.keep_history = false;
    return {};
  }));

  // A new run of the store while the service holds its name and answers nothing.
  WatchedKeychain watched(*keychain_);
  // Frozen before the store gets the keychain, so its first read already meets the silence.
  keyring_.freeze();
  core::secrets::install_keychain(&watched);
  const auto main = std::this_thread::get_id();
  // The predicate is true on this thread alone; the thread id is captured by value, so it stays
  // valid on whichever thread calls it.
  core::secrets::read_keychain_in_background([main] { return std::this_thread::get_id() == main; });
  ASSERT_TRUE(eventually([&] { return watched.reads() >= 1; }, 60s));  // the store's own read is under way

  const auto on_main = core::secrets::load_with_origin();
  std::optional<core::secrets::Loaded> on_worker;
  std::thread::id worker;
  // Joined at once, so worker and on_worker can be read afterwards without a lock.
  std::thread([&] {
    worker = std::this_thread::get_id();
    on_worker = core::secrets::load_with_origin();
  }).join();
  // A change on the main thread goes on as well, and leaves the key alone.
  auto changed = core::secrets::update([](core::secrets::Secrets& doc) -> core::secrets::ChangeResult {
    doc.ui.labeling = true;
    return {};
  });
  // Taken before the thaw, since the store may read again once the service answers.
  const size_t reads_while_silent = watched.reads();
  keyring_.thaw();

  // The cast gives both list elements the same pointer type, which the braced list needs for its
  // type to be deduced.
  for (const core::secrets::Loaded* loaded : {&on_main, static_cast<const core::secrets::Loaded*>(&*on_worker)}) {
    // The saved setting is there although the key is not: a silent keychain must not hold back the
    // rest of the document.
    EXPECT_FALSE(loaded->doc.privacy.keep_history);
    EXPECT_EQ(loaded->doc.cohere.api_key, "");
    EXPECT_EQ(loaded->origin.keychain, core::secrets::LoadOrigin::Key::Unreadable);
  }
  ASSERT_TRUE(changed) << changed.error().message;
  // Two loads and an update ran during the silence, and none of them started a second read.
  EXPECT_EQ(reads_while_silent, 1u);
  EXPECT_FALSE(watched.read_from(main));
  EXPECT_FALSE(watched.read_from(worker));

  EXPECT_TRUE(eventually([&] { return core::secrets::load().cohere.api_key == key; }, 60s));
  // The change made during the silence must survive the arrival of the key.
  EXPECT_TRUE(core::secrets::load().ui.labeling);
  EXPECT_TRUE(item_exists());
  EXPECT_FALSE(watched.read_from(main));
}

// The application's store in processes of their own, each building the
// default platform.
class KeychainRestartTest : public SecretServiceKeychainTest {
 protected:
  // What one run of the tool left behind. The code stays empty if the tool could not be run, so a
  // comparison with 0 fails in that case too.
  struct Probe {
    std::vector<std::string> logs;     // the messages it logged about the cloud key
    std::vector<std::string> answer;   // the rest of its output, by line
    std::optional<int> code;
  };

  // Runs the tool with an environment built from scratch, so little of the test's own surroundings
  // leaks in. Probes of one test share home_, which is how a second process finds the settings
  // file of the first. Without the bus, the address variable is simply left out.
  Probe probe(std::vector<std::string> args, bool with_bus = true) const {
    testing::Env env{{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
                     {"HOME", home_.path().string()},
                     {"XDG_RUNTIME_DIR", (keyring_.home() / "run").string()}};
    if (with_bus) env.emplace_back("DBUS_SESSION_BUS_ADDRESS", *SessionBus::address());
    // A sanitizer build's child needs the same options (its suppressions).
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env.emplace_back(name, value);
    }
    auto run = run_tool(BRINDOR_KEYCHAIN_PROBE, std::move(args), env, 30s);
    EXPECT_TRUE(run) << run.error().message;
    Probe out;
    if (!run) return out;
    out.code = run->status.code;
    // Splits the output by line. "log: " lines lose their first 5 characters and are kept only if
    // they mention the cloud key; the others go to answer in order. An empty line counts as an
    // answer, so "no_item\n\n" gives {"no_item", ""}, while a last line without a newline ends the
    // loop through npos.
    std::string_view rest = run->output;
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      if (line.starts_with("log: ")) {
        if (line.find("cloud key") != std::string_view::npos) out.logs.emplace_back(line.substr(5));
      } else {
        out.answer.emplace_back(line);
      }
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return out;
  }

  testing::TempHome home_;
};

// Two digits for each byte, so 0x0a becomes "0a" and 0xff becomes "ff". In this form a key with
// newlines or invalid UTF-8 can be compared as one line of output. The unsigned loop variable
// keeps bytes above 0x7f from turning negative.
std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

TEST_F(KeychainRestartTest, ASavedKeyIsBackInTheNextProcess) {
  const std::string key = wide_key();
  auto saved = probe({"save", key});
  ASSERT_EQ(saved.code, 0);
  auto loaded = probe({"load"});
  ASSERT_EQ(loaded.code, 0);
  EXPECT_EQ(loaded.answer, (std::vector<std::string>{"item", hex(key)}));
  EXPECT_EQ(loaded.logs, std::vector<std::string>{"platform: the cloud key is kept in the secret service"});
  // Nothing of the key is in the settings file.
  const auto file = testing::read_file(home_.path() / ".local/share" / core::paths::folder_name(core::bundle::kDeveloperId) /
                                       std::string(core::secrets::kFileName));
  // This piece opens the key and recurs every 21 bytes, so even a fragment of the key in the file
  // would very likely contain it.
  EXPECT_EQ(file.find("clé"), std::string::npos);
  EXPECT_EQ(lookup(core::bundle::kDeveloperId, core::secrets::kKeychainAccount), key);
}

TEST_F(KeychainRestartTest, WithoutASecretServiceTheKeyLivesOnlyInTheProcess) {
  auto saved = probe({"save", "sk-short-lived"}, false);
  ASSERT_EQ(saved.code, 0);
  auto loaded = probe({"load"}, false);
  ASSERT_EQ(loaded.code, 0);
  // The save reported success, yet the next process finds no item; the empty second line is the
  // hex form of an empty key.
  EXPECT_EQ(loaded.answer, (std::vector<std::string>{"no_item", ""}));
  // Exactly one message about the key, so the user is told of the loss once per run and not at
  // each access.
  ASSERT_EQ(loaded.logs.size(), 1u);
  EXPECT_NE(loaded.logs[0].find("will not outlive the process"), std::string::npos) << loaded.logs[0];
}

}  // namespace
}  // namespace brindor::platform::posix
