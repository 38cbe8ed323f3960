// Launch at login on a freedesktop desktop: the autostart entry in a
// temporary HOME, checked by desktop-file-validate and started the way a
// desktop starts it (gio launch).
#include "platform/posix/xdg_login_item.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "platform/posix/process.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace brindor::platform::posix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using login_item::Status;
using testing::TempDir;
using testing::TempHome;
using brindor::testing::eventually;

constexpr std::string_view kEntryId = "io.brindor.dev";

// Builds an item without touching the disk, so tests can prepare the autostart folder before or
// after it.
XdgLoginItem item_for(const fs::path& program) {
  return XdgLoginItem({.entry_id = std::string(kEntryId), .name = "Brindor", .program = program});
}

// A program that leaves a mark when it runs, at a path with characters the
// Exec rules quote or escape. (No '%': GLib looks for the program before it
// undoes "%%", so a desktop on GLib cannot start such a path; the Exec
// round trip below covers it.)
fs::path marking_program(const fs::path& folder, const fs::path& mark) {
  const fs::path program = folder / "Brindor App $1 \"q\" (x)" / "brindor";
  fs::create_directories(program.parent_path());
  // The script appends, so a second start would leave a second line and the comparison with a
  // single "ran" would fail. The mark's path stands in single quotes for the shell.
  testing::write_file(program, "#!/bin/sh\necho ran >> '" + mark.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

std::optional<ToolRun> run(std::string_view tool, std::vector<std::string> args) {
  auto program = find_program(tool);
  if (!program) return std::nullopt;
  auto env = current_environment();
  auto out = run_tool(*program, std::move(args), std::move(env), 30s);
  if (!out) return std::nullopt;
  return *out;
}

TEST(XdgLoginItem, TurningOnWritesAValidEntryThatStartsTheSameProgram) {
  TempHome home;
  TempDir programs;
  const fs::path mark = programs.path() / "mark";
  const fs::path program = marking_program(programs.path(), mark);
  auto item = item_for(program);
  const fs::path entry = home.path() / ".config" / "autostart" / "io.brindor.dev.desktop";
  ASSERT_EQ(item.entry_path(), entry);
  EXPECT_EQ(item.status(), Status::NotRegistered);

  ASSERT_TRUE(item.register_item());
  EXPECT_EQ(item.status(), Status::Enabled);
  struct stat st {};
  ASSERT_EQ(::stat(entry.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries. What is left has to be 0644: the
  // owner writes, others only read.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const std::string text = testing::read_file(entry);
  EXPECT_NE(text.find("Type=Application\nName=Brindor\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos) << text;

  // GTEST_SKIP returns from the test here, so without the validator the launch and the
  // unregistering below do not run. The checks above have been made by then.
  auto validated = run("desktop-file-validate", {entry.string()});
  if (!validated) GTEST_SKIP() << "desktop-file-validate is not installed (scripts/setup-deps installs it)";
  EXPECT_EQ(validated->status.code, 0) << validated->output << "\n" << text;
  EXPECT_EQ(validated->output, "") << text;

  // The desktop's own launcher runs the Exec line: the mark shows our program ran.
  auto launched = run("gio", {"launch", entry.string()});
  ASSERT_TRUE(launched) << "gio is not installed";
  EXPECT_EQ(launched->status.code, 0) << launched->output;
  std::string marked;
  // The launcher need not wait for the program it starts, so the mark is polled for. The shell
  // creates the file before echo writes to it, so the loop goes on until there is text and not
  // merely a file.
  EXPECT_TRUE(eventually([&] {
    if (fs::exists(mark)) marked = testing::read_file(mark);
    return !marked.empty();
  })) << text;
  EXPECT_EQ(marked, "ran\n") << text;

  ASSERT_TRUE(item.register_item());  // already on: nothing changes
  ASSERT_TRUE(item.unregister_item());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(item.status(), Status::NotRegistered);
  EXPECT_TRUE(item.unregister_item());  // nothing there: nothing to do
}

// The file has our name but its Exec line starts another program, and that is what makes it
// foreign. It reads as not registered, and turning on and turning off both refuse with the same
// message. The last check compares the whole text, so even a harmless rewrite of the file would
// fail.
TEST(XdgLoginItem, AForeignEntryOfTheSameNameIsReportedAndLeftAlone) {
  TempHome home;
  const fs::path entry = home.path() / ".config" / "autostart" / "io.brindor.dev.desktop";
  const std::string foreign = "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other --flag\n";
  fs::create_directories(entry.parent_path());
  testing::write_file(entry, foreign);
  auto item = item_for("/opt/brindor/bin/brindor");
  EXPECT_EQ(item.status(), Status::NotRegistered);
  auto on = item.register_item();
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), entry.string() + " starts another program; it is left as it is");
  auto off = item.unregister_item();
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), on.error());
  EXPECT_EQ(testing::read_file(entry), foreign);
}

// An entry can be switched off by either of two keys, and each is tried with our own program in
// Exec, so the entry counts as ours and may be rewritten. Each pass writes the file anew, so the
// second key does not start from the entry the first pass turned on.
TEST(XdgLoginItem, AnEntryOfOursTheUserSwitchedOffReadsOffAndIsTurnedOnAgain) {
  TempHome home;
  const fs::path entry = home.path() / ".config" / "autostart" / "io.brindor.dev.desktop";
  fs::create_directories(entry.parent_path());
  auto item = item_for("/opt/brindor/bin/brindor");
  for (const char* off : {"X-GNOME-Autostart-enabled=false\n", "Hidden=true\n"}) {
    testing::write_file(entry, std::string("[Desktop Entry]\nType=Application\nName=Brindor\n"
                                           "Exec=/opt/brindor/bin/brindor\n") + off);
    EXPECT_EQ(item.status(), Status::NotRegistered) << off;
    ASSERT_TRUE(item.register_item()) << off;
    EXPECT_EQ(item.status(), Status::Enabled) << off;
  }
}

// One item is asked again after each change of the variable, so the folder has to be worked out at
// each call and not kept from construction. A relative value is ignored, as the XDG base directory
// rules ask, and the folder under HOME is used.
TEST(XdgLoginItem, TheFolderFollowsAnAbsoluteXdgConfigHomeOnly) {
  TempHome home;
  TempDir config;
  auto item = item_for("/opt/brindor/bin/brindor");
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(item.entry_path(), home.path() / ".config/autostart/io.brindor.dev.desktop");
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  EXPECT_EQ(item.entry_path(), config.path() / "autostart/io.brindor.dev.desktop");
  ASSERT_TRUE(item.register_item());
  EXPECT_TRUE(fs::exists(config.path() / "autostart/io.brindor.dev.desktop"));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(item.status(), Status::NotRegistered);  // another folder now
}

TEST(XdgLoginItem, WithoutAProgramPathTheRunningExecutableIsTheOneRegistered) {
  TempHome home;
  XdgLoginItem item({.entry_id = std::string(kEntryId), .name = "Brindor"});
  ASSERT_TRUE(item.register_item());
  const std::string text = testing::read_file(*item.entry_path());
  // The offset 6 is the length of the searched text, a newline and "Exec=", so the value starts
  // right after the equals sign. The next line cuts it at the end of its line before decoding.
  const auto exec_line = text.substr(text.find("\nExec=") + 6);
  const auto program = desktop_entry::exec_program(exec_line.substr(0, exec_line.find('\n')));
  ASSERT_TRUE(program);
  EXPECT_EQ(fs::path(*program), fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(item.status(), Status::Enabled);
}

// Two layers of escaping meet in these values. Inside quotes the Exec rules put a backslash before
// a dollar sign, double quote, backtick or backslash; the rules for strings in a desktop entry
// then double each backslash. So a dollar sign gets two backslashes before it in the file, and one
// backslash in the path becomes four. A percent sign is doubled and needs no quotes. The C++
// literals double the backslashes once more.
TEST(DesktopEntry, ExecValuesReadBackAsTheSameProgram) {
  struct Case {
    std::string program;
    std::string exec;
  };
  const Case cases[] = {
      {"/usr/bin/brindor", "/usr/bin/brindor"},
      {"/opt/My Apps/brindor", "\"/opt/My Apps/brindor\""},
      {"/opt/100%/brindor", "/opt/100%%/brindor"},
      {"/opt/$HOME/brindor", "\"/opt/\\\\$HOME/brindor\""},
      {"/opt/a\"b/brindor", "\"/opt/a\\\\\"b/brindor\""},
      {"/opt/back\\slash/brindor", "\"/opt/back\\\\\\\\slash/brindor\""},
      {"/opt/tick`/brindor", "\"/opt/tick\\\\`/brindor\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_entry::exec_value(c.program), c.exec) << c.program;
    EXPECT_EQ(desktop_entry::exec_program(c.exec), c.program) << c.exec;
  }
  // Reading takes the first word only and drops arguments and field codes such as %U. An open
  // quote or a blank value names no program.
  EXPECT_EQ(desktop_entry::exec_program("/usr/bin/other --flag %U"), "/usr/bin/other");
  EXPECT_EQ(desktop_entry::exec_program("\"/unterminated"), std::nullopt);
  EXPECT_EQ(desktop_entry::exec_program("  "), std::nullopt);
}

}  // namespace
}  // namespace brindor::platform::posix
