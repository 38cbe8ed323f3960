// The build-time tool that embeds the page bundle: it refuses a bundle whose
// page shell names a file the bundle lacks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_home.h"

// Each test lays out a bundle in its own temporary folder, runs the embed tool on it as a child
// process and checks the exit status, with the stderr text or the generated source as further
// evidence. The helpers go in that order: write builds the bundle, run_tool spawns the tool and
// waits for it, read loads a result file back. The tests share only constants, so they can run in
// any order.
extern char** environ;

namespace brindor::webui {
namespace {

namespace fs = std::filesystem;

// The status stays -1 when the tool could not be spawned or a signal ended it, so neither can pass
// for the 0 or 1 the tests expect.
struct ToolRun {
  int status = -1;
  std::string errors;
};

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

ToolRun run_tool(const fs::path& bundle, const fs::path& output, const fs::path& errors) {
  std::vector<std::string> args = {EMBED_TOOL_PATH, bundle.string(), output.string()};
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must stay unchanged until the spawn has
  // returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With stderr in a file, not a pipe, the tool cannot block on a full pipe while waitpid waits
  // for it to exit.
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ToolRun run;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.errors = read(errors);
  return run;
}

// Only the script and the stylesheet name bundle files. The stylesheet's "?v=1" is not part of a
// file name: the first test writes index-BBBB2222.css and expects status 0. The data:, https: and
// "#top" links must not count as missing files either.
constexpr std::string_view kShell =
    "<!doctype html><html><head>"
    "<script type=\"module\" crossorigin src=\"/assets/index-AAAA1111.js\"></script>"
    "<link rel=\"stylesheet\" crossorigin href=\"/assets/index-BBBB2222.css?v=1\">"
    "<link rel=\"icon\" href=\"data:,\"><a href=\"https://example.com/x.js\"></a><a href=\"#top\"></a>"
    "</head><body><div id=\"root\"></div></body></html>";

TEST(EmbedTool, WritesTheTableOfACompleteBundle) {
  testing::TempDir dir;
  write(dir.path() / "b/index.html", kShell);
  write(dir.path() / "b/assets/index-AAAA1111.js", "console.log(1)");
  write(dir.path() / "b/assets/index-BBBB2222.css", "body{}");
  const auto out = dir.path() / "table.cpp";
  const ToolRun run = run_tool(dir.path() / "b", out, dir.path() / "err");
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string source = read(out);
  for (const auto key : {"\"/index.html\"", "\"/assets/index-AAAA1111.js\"", "\"/assets/index-BBBB2222.css\""}) {
    EXPECT_NE(source.find(key), std::string::npos) << key;
  }
}

TEST(EmbedTool, RefusesABundleMissingAScriptThePageShellNames) {
  testing::TempDir dir;
  write(dir.path() / "b/index.html", kShell);
  write(dir.path() / "b/assets/index-BBBB2222.css", "body{}");
  const auto out = dir.path() / "table.cpp";
  const ToolRun run = run_tool(dir.path() / "b", out, dir.path() / "err");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("index.html refers to /assets/index-AAAA1111.js, which the bundle lacks"),
            std::string::npos)
      << run.errors;
  EXPECT_FALSE(fs::exists(out)) << "nothing is written for a broken bundle";
}

TEST(EmbedTool, RefusesABundleWithoutAPageShell) {
  testing::TempDir dir;
  write(dir.path() / "b/assets/index-AAAA1111.js", "1");
  const ToolRun run = run_tool(dir.path() / "b", dir.path() / "t.cpp", dir.path() / "err");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("the bundle has no index.html"), std::string::npos) << run.errors;
}

}  // namespace
}  // namespace brindor::webui
