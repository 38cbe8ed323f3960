// The one-line answers of system tools in the bug-report summary: the
// output, the tool's own complaint when it fails, or why it did not run.
#include "app/bug_report_summary.h"

#include <gtest/gtest.h>

namespace brindor::app {
namespace {

struct LineCase {
  const char* tool;
  const char* argument;
  const char* starts_with;
  const char* ends_with;
};

TEST(ShellLine, AnswersTheOutputTheToolsComplaintOrWhyItDidNotRun) {
  const LineCase cases[] = {
      {"echo", "  padded  ", "padded", "padded"},
      {"ls", "/no/such/folder/anywhere", "<ls failed: ",
       "No such file or directory>"},
      {"brindor-no-such-tool", "-m", "<brindor-no-such-tool error: No such file or directory>",
       "No such file or directory>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    const std::string line = shell_line(c.tool, c.argument);
    EXPECT_TRUE(line.starts_with(c.starts_with)) << line;
    EXPECT_TRUE(line.ends_with(c.ends_with)) << line;
  }
}

}  // namespace
}  // namespace brindor::app
