/*
 * Runs a private dbus-daemon for the test program and a gnome-keyring-daemon on it for tests that
 * ask. SessionBus::SetUp fills one shared BusState, reached through state(), and publishes the
 * address last; has_owner, bus_env and KeyringDaemon::start read that state, so SetUp has to come
 * before them. Readiness is found by polling for a socket, a bus name or a file, since a
 * successful spawn says nothing about it. A failed SetUp leaves the address empty and a reason
 * beside it, which start() passes on.
 */
#include "platform/session_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gio/gio.h>

#include <fmt/format.h>

#include "support/eventually.h"
#include "util/unique_fd.h"

namespace brindor::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace posix = platform::posix;

namespace {

constexpr std::string_view kSecretsName = "org.freedesktop.secrets";
constexpr std::string_view kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// A set address means that the daemon, its socket and the connection all worked. The failure text
// is meaningful only while the address is empty: success does not clear it. The folder is declared
// before the daemon, so it is destroyed after it.
struct BusState {
  std::optional<TempDir> dir;
  std::optional<posix::Child> daemon;
  std::optional<std::string> address;
  std::string failure = "the session bus was not started";
  GDBusConnection* connection = nullptr;
};

BusState& state() {
  static BusState s;
  return s;
}

std::string path_var() {
  const char* p = std::getenv("PATH");
  return p ? p : "/usr/bin:/bin";
}

}  // namespace

// Each failing step records its reason and returns without a gtest failure, so tests have to look
// at address() themselves.
void SessionBus::SetUp() {
  auto& s = state();
  auto program = posix::find_program("dbus-daemon");
  if (!program) {
    s.failure = "dbus-daemon is not installed";
    return;
  }
  s.dir.emplace();
  const fs::path socket = s.dir->path() / "bus";
  const fs::path config = s.dir->path() / "bus.conf";
  write_file(config, fmt::format(fmt::runtime(kBusConfig), socket.string()));
  // With --nofork the daemon stays our direct child, so the signal and the wait in TearDown reach
  // the bus itself.
  auto child = posix::spawn({.program = *program,
                             .args = {"--config-file=" + config.string(), "--nofork"},
                             .env = {{"PATH", path_var()}},
                             .output_append = s.dir->path() / "bus.log"});
  if (!child) {
    s.failure = "dbus-daemon could not start: " + child.error().message;
    return;
  }
  s.daemon = std::move(*child);
  if (!eventually([&] { return fs::exists(socket); }, 5s)) {
    s.failure = "dbus-daemon did not open its socket";
    return;
  }
  // GIO reads this variable when it first opens the session bus and then shares that connection,
  // so it has to be set before the call below. Set later, GIO would look for the desktop's own
  // bus.
  const std::string address = "unix:path=" + socket.string();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  GError* error = nullptr;
  s.connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!s.connection) {
    s.failure = fmt::format("the private bus did not answer: {}", error->message);
    g_error_free(error);
    return;
  }
  // Ending the bus at the end of the program must not end the program first.
  g_dbus_connection_set_exit_on_close(s.connection, FALSE);
  s.address = address;
}

void SessionBus::TearDown() {
  auto& s = state();
  if (s.daemon && !s.daemon->reaped()) {
    s.daemon->signal_group(SIGTERM);
    s.daemon->wait();
  }
}

const std::optional<std::string>& SessionBus::address() { return state().address; }
const std::string& SessionBus::failure() { return state().failure; }

// False covers three cases: no connection, a call that failed or took over two seconds, and a name
// without an owner.
bool SessionBus::has_owner(const std::string& name) {
  auto* connection = state().connection;
  if (!connection) return false;
  // The question goes to the bus, not to the owner of the name, so a keyring daemon stopped by
  // freeze() still counts as an owner.
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  // "b" is unpacked into a gboolean, which is as wide as an int; a C++ bool would be too small.
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// XDG_DATA_HOME under home is why start() looks for the keyring in home/data/keyrings.
Env bus_env(const fs::path& home) {
  Env env{{"PATH", path_var()},
          {"HOME", home.string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_RUNTIME_DIR", (home / "run").string()}};
  if (SessionBus::address()) env.emplace_back("DBUS_SESSION_BUS_ADDRESS", *SessionBus::address());
  return env;
}

KeyringDaemon::KeyringDaemon() = default;
KeyringDaemon::~KeyringDaemon() { stop(); }

std::expected<void, std::string> KeyringDaemon::start() {
  if (!SessionBus::address()) return std::unexpected(SessionBus::failure());
  auto program = posix::find_program("gnome-keyring-daemon");
  if (!program) return std::unexpected("gnome-keyring-daemon is not installed");
  fs::create_directories(home() / "run");
  fs::permissions(home() / "run", fs::perms::owner_all);
  int fds[2];
  // Close-on-exec keeps the write end out of the daemon. If the daemon inherited it, closing ours
  // would not end its input.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
  util::UniqueFd read_end(fds[0]), write_end(fds[1]);
  auto child = posix::spawn({.program = *program,
                             .args = {"--unlock", "--components=secrets", "--foreground"},
                             .env = bus_env(home()),
                             .output_append = home() / "keyring.log",
                             .stdin_fd = read_end.get()});
  if (!child) return std::unexpected("gnome-keyring-daemon could not start: " + child.error().message);
  child_ = std::move(*child);
  read_end.reset();
  // The password, then end of input: the daemon creates and unlocks the login keyring.
  (void)!::write(write_end.get(), kPassword.data(), kPassword.size());
  write_end.reset();
  const std::string name(kSecretsName);
  // On a timeout child_ stays set, so stop() or the destructor still ends the daemon.
  if (!eventually([&] { return SessionBus::has_owner(name); }, 10s))
    return std::unexpected("gnome-keyring-daemon did not take the secret service name: " +
                           read_file(home() / "keyring.log"));
  // The login keyring is created just after the name is taken.
  if (!eventually([&] { return fs::exists(home() / "data/keyrings/login.keyring"); }, 10s))
    return std::unexpected("gnome-keyring-daemon did not create the login keyring");
  return {};
}

// SIGCONT comes first because a process stopped by freeze() does not act on SIGTERM until it
// continues; without it the wait would run its full five seconds and end in SIGKILL. A second call
// returns at once, so the destructor may follow an explicit stop().
void KeyringDaemon::stop() {
  if (!child_ || child_->reaped()) return;
  child_->signal_group(SIGCONT);
  child_->signal_group(SIGTERM);
  if (!child_->wait_for(5s)) {
    child_->signal_group(SIGKILL);
    child_->wait();
  }
  const std::string name(kSecretsName);
  // Waits for the bus to drop the name. Otherwise the next start() could see the old owner and
  // take it for its own daemon.
  eventually([&] { return !SessionBus::has_owner(name); }, 5s);
}

void KeyringDaemon::freeze() {
  if (child_) child_->signal_group(SIGSTOP);
}

void KeyringDaemon::thaw() {
  if (child_) child_->signal_group(SIGCONT);
}

// --print-reply makes dbus-send wait for the answer, so the call has been handled on return. A
// failed ASSERT leaves only this function; the calling test runs on.
void KeyringDaemon::lock() {
  auto program = posix::find_program("dbus-send");
  ASSERT_TRUE(program);
  auto run = posix::run_tool(*program,
                             {"--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                              "org.freedesktop.Secret.Service.Lock",
                              fmt::format("array:objpath:{}", kLoginCollection)},
                             bus_env(home()), 10s);
  ASSERT_TRUE(run);
  ASSERT_EQ(run->status.code, 0);
}

// Failures come back as text in place of the output, and the tool's exit code is not reported.
std::string KeyringDaemon::secret_tool(std::vector<std::string> args) const {
  auto program = posix::find_program("secret-tool");
  if (!program) return "secret-tool is not installed";
  auto run = posix::run_tool(*program, std::move(args), bus_env(home()), 10s);
  return run ? run->output : "secret-tool failed: " + run.error().message;
}

}  // namespace brindor::testing
