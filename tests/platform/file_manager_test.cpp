// Showing a file or a folder: the file manager on the session bus gets
// ShowItems with the file's URI or ShowFolders with the folder's; without one
// that answers, the opener gets the folder, and with neither the error says
// so. A small file manager stand-in serves the interface on the test's
// private bus.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/posix/file_manager_bus.h"
#include "platform/posix/posix_system_tools.h"
#include "platform/posix/process.h"
#include "platform/session_bus.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace brindor::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using brindor::testing::eventually;
using brindor::testing::SessionBus;
using brindor::testing::TempDir;

// Registered while the program's statics are set up, so the bus environment is in place before
// googletest starts the first test. Googletest takes ownership of the object, which is why nothing
// here deletes it.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new SessionBus);

constexpr const char* kName = "org.freedesktop.FileManager1";
// The argument types here must agree with the "(as&s)" format in on_call. GDBus checks a call
// against this description before handing it over, so on_call can unpack its parameters without
// testing their type.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startupId" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" name="uris" direction="in"/><arg type="s" name="startupId" direction="in"/></method>
  </interface>
</node>)";

struct ShowItemsCall {
  std::string method;
  std::vector<std::string> uris;
  std::string startup_id;
  // Lets a test compare the whole list of calls at once: an extra call, a missing one, another
  // order or a wrong URI each fails the comparison.
  bool operator==(const ShowItemsCall&) const = default;
};

// Owns the file manager's name on its own connection and main loop, records
// each call, and answers it (or refuses it with an error).
class FileManagerStandIn {
 public:
  // The thread starts last because run() uses context_ and loop_ straight away. The constructor
  // returns before the name is owned, so a test has to wait for has_owner before it calls the code
  // under test.
  explicit FileManagerStandIn(bool refuse) : refuse_(refuse) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] { run(); });
  }
  ~FileManagerStandIn() {
    g_main_loop_quit(loop_);
    // run() uses the loop, the context and the members until it returns, so the join has to come
    // before the two unrefs.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  std::vector<ShowItemsCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FileManagerStandIn*>(self_ptr);
    ShowItemsCall call{.method = method};
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // "as" hands out a new iterator that must be freed, while "&s" only lends a string that
    // belongs to the parameters. Hence the one free below, and the copies into the record.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    for (const gchar* uri = nullptr; g_variant_iter_next(uris, "&s", &uri);) call.uris.emplace_back(uri);
    g_variant_iter_free(uris);
    call.startup_id = startup;
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(std::move(call));
    }
    if (self->refuse_) {
      // A refused call has been recorded by now, which lets a test check what was tried before the
      // opener. Either reply uses up the invocation, so the early return keeps it from being
      // answered twice.
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "cannot show that");
      return;
    }
    // A null value is an empty reply, which fits because neither method in kIntrospection has an
    // output argument.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void run() {
    // GDBus delivers calls to the context that is the thread's default when the object is
    // registered. Without this push they would go to the global default context, which loop_ does
    // not run.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* connection =
        g_dbus_connection_new_for_address_sync(SessionBus::address()->c_str(), flags, nullptr, nullptr, &error);
    // A failed connection leaves node null and the name unclaimed. The loop below still runs until
    // the destructor quits it, and the test notices through its wait for the owner.
    GDBusNodeInfo* node = connection ? g_dbus_node_info_new_for_xml(kIntrospection, &error) : nullptr;
    if (node) {
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      // The object is registered before the name is requested: a test that sees the name owned may
      // call at once, and must not find the name without its object.
      g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                        this, nullptr, &error);
      GVariant* owned = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", kName, 4u),
                                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
      if (owned) g_variant_unref(owned);
    }
    g_clear_error(&error);
    // A call that arrives between the grant of the name and this line waits in context_ and is
    // dispatched once the loop runs.
    g_main_loop_run(loop_);
    if (node) g_dbus_node_info_unref(node);
    if (connection) {
      // Closing the connection makes the bus release the name. The wait after manager.reset() and
      // the check in SetUp both depend on that.
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context_);
  }

  bool refuse_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::vector<ShowItemsCall> calls_;
  std::thread thread_;
};

// Sets a variable for the test's length.
class ScopedPath {
 public:
  // Puts the folder in front and keeps the rest, so the test's xdg-open is found first while the
  // script still finds mv. With "/tmp/a" and "/usr/bin" the result is "/tmp/a:/usr/bin".
  explicit ScopedPath(const fs::path& first) {
    const char* old = std::getenv("PATH");
    // Copied before the setenv below, which may invalidate the text that getenv returned.
    old_ = old ? old : "/usr/bin:/bin";
    ::setenv("PATH", (first.string() + ":" + old_).c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

class RevealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SessionBus::address()) GTEST_SKIP() << SessionBus::failure();
    ASSERT_FALSE(SessionBus::has_owner(kName)) << "a file manager is left on the bus";
    // The script writes one argument per line to a ".part" file and then renames it, so once
    // opened_ exists its text is complete. A match with the folder plus one newline also shows
    // that it got a single argument.
    brindor::testing::write_file(bin_.path() / "xdg-open",
                                 "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + opened_.string() + ".part' && mv '" +
                                     opened_.string() + ".part' '" + opened_.string() + "'\n");
    fs::permissions(bin_.path() / "xdg-open", fs::perms::owner_all);
    fs::create_directories(reports_);
    brindor::testing::write_file(bundle_, "zip");
  }

  TempDir bin_;
  TempDir data_;
  // These paths are built from bin_ and data_, so they must stay declared after them.
  const fs::path opened_ = bin_.path() / "opened";
  const fs::path reports_ = data_.path() / "my reports";
  // The spaces and the "#" are there to test the URI escaping.
  const fs::path bundle_ = reports_ / "brindor-report-1 #2.zip";
};

TEST_F(RevealTest, TheFileManagerOnTheBusShowsTheFileItself) {
  FileManagerStandIn manager(false);
  ASSERT_TRUE(eventually([] { return SessionBus::has_owner(kName); }));
  ScopedPath path(bin_.path());
  posix::PosixSystemTools tools;
  ASSERT_TRUE(tools.reveal(bundle_)) << "reveal failed";
  // A space becomes %20 and "#" becomes %23; left as it is, "#" would begin the URI's fragment and
  // cut the file name short.
  const std::string uri = "file://" + data_.path().string() + "/my%20reports/brindor-report-1%20%232.zip";
  EXPECT_EQ(manager.calls(), (std::vector<ShowItemsCall>{{"ShowItems", {uri}, ""}}));
  // The opener could still be starting when reveal returns, so the test gives it 300 ms to show up
  // before it takes its absence as proven.
  EXPECT_FALSE(eventually([&] { return fs::exists(opened_); }, 300ms)) << "the folder was opened as well";
}

TEST_F(RevealTest, WithoutAFileManagerOrWhenItRefusesTheFolderOpens) {
  for (bool with_refusing_manager : {false, true}) {
    SCOPED_TRACE(with_refusing_manager ? "a file manager that refuses" : "nobody owns the name");
    // The first round leaves this file behind, and it would satisfy the second round's wait before
    // the opener had run.
    fs::remove(opened_);
    std::optional<FileManagerStandIn> manager;
    if (with_refusing_manager) {
      manager.emplace(true);
      ASSERT_TRUE(eventually([] { return SessionBus::has_owner(kName); }));
    }
    ScopedPath path(bin_.path());
    posix::PosixSystemTools tools;
    ASSERT_TRUE(tools.reveal(bundle_)) << "reveal failed";
    ASSERT_TRUE(eventually([&] { return fs::exists(opened_); }));
    EXPECT_EQ(brindor::testing::read_file(opened_), reports_.string() + "\n");
    if (manager) {
      const auto calls = manager->calls();
      // The refused file request is followed by a request for its folder, and only when both are
      // refused does the opener get the folder.
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[0].method, "ShowItems");
      EXPECT_EQ(calls[1].method, "ShowFolders");
    }
    manager.reset();
    // The name must be free before the next test, whose SetUp fails if it still has an owner.
    ASSERT_TRUE(eventually([] { return !SessionBus::has_owner(kName); }));
  }
}

// The log folder: the file manager opens it; the opener is not asked.
TEST_F(RevealTest, TheFileManagerOnTheBusOpensAFolder) {
  FileManagerStandIn manager(false);
  ASSERT_TRUE(eventually([] { return SessionBus::has_owner(kName); }));
  ScopedPath path(bin_.path());
  posix::PosixSystemTools tools;
  ASSERT_TRUE(tools.open_folder(reports_)) << "open_folder failed";
  const std::string uri = "file://" + data_.path().string() + "/my%20reports";
  EXPECT_EQ(manager.calls(), (std::vector<ShowItemsCall>{{"ShowFolders", {uri}, ""}}));
  EXPECT_FALSE(eventually([&] { return fs::exists(opened_); }, 300ms)) << "the opener was asked as well";
}

// Without a file manager the opener gets the folder; without the opener too,
// the error says that neither answered, for the window to say so.
TEST_F(RevealTest, AFolderFallsBackToTheOpenerAndWithNeitherSaysSo) {
  {
    ScopedPath path(bin_.path());
    posix::PosixSystemTools tools;
    ASSERT_TRUE(tools.open_folder(reports_)) << "open_folder failed";
    ASSERT_TRUE(eventually([&] { return fs::exists(opened_); }));
    EXPECT_EQ(brindor::testing::read_file(opened_), reports_.string() + "\n");
  }
  // With PATH naming only an empty folder, the script in bin_ can't be found any more.
  TempDir empty;
  const char* old = std::getenv("PATH");
  const std::string kept = old ? old : "/usr/bin:/bin";
  ::setenv("PATH", empty.path().c_str(), 1);
  // A program found in spite of that PATH would open the folder, so the case with neither can't be
  // staged. PATH is put back first, since the skip leaves the test here.
  if (auto system_opener = posix::find_program("xdg-open")) {
    ::setenv("PATH", kept.c_str(), 1);
    GTEST_SKIP() << "this machine has " << system_opener->string() << " in a system folder";
  }
  posix::PosixSystemTools tools;
  auto opened = tools.open_folder(reports_);
  ::setenv("PATH", kept.c_str(), 1);
  ASSERT_FALSE(opened) << "nothing could open the folder, yet it answered success";
  EXPECT_NE(opened.error().find("no file manager answered"), std::string::npos) << opened.error();
  EXPECT_NE(opened.error().find("xdg-open is not installed"), std::string::npos) << opened.error();
}

}  // namespace
}  // namespace brindor::platform
