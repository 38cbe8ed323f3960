// Speaker separation through the helper program: its command line, its time
// limit, its output reader and its failure words, with small helper scripts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "recordings/separate/separate.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace brindor::recordings::separate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brindor::testing::eventually;

// Stands in for the real helper with shell scripts. The script, its pid file and its argument file
// have fixed names in the temporary directory, so a further call to helper() replaces the script,
// and running it overwrites both files. The loops below therefore check each helper before they
// write the next.
class HelperScripts : public ::testing::Test {
 protected:
  // A /bin/sh helper that also leaves its pid and its arguments beside it.
  fs::path helper(const std::string& body) {
    const fs::path path = dir_.path() / "separate-helper";
    // The stream is a temporary, closed at the end of this statement. That matters because Linux
    // refuses to execute a file that is still open for writing. Arguments are written one per
    // line, so one with a space in it can be told from two.
    std::ofstream(path) << "#!/bin/sh\necho $$ > '" << pid_file().string() << "'\nprintf '%s\\n' \"$@\" > '"
                        << args_file().string() << "'\n"
                        << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  fs::path models() const { return dir_.path() / "separate-models"; }
  fs::path pid_file() const { return dir_.path() / "pid"; }
  fs::path args_file() const { return dir_.path() / "args"; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Ended: no such process, or one that only waits to be reaped by whoever
  // inherited it (a killed helper's own child).
  static bool ended(pid_t pid) {
    // Signal 0 delivers nothing and only asks whether the process exists. It also succeeds for a
    // zombie, hence the look at /proc afterwards.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    const std::string stat = read(fs::path("/proc") / std::to_string(pid) / "stat");
    // The process name stands in parentheses and may itself contain some, so the last one is
    // searched for. In "123 (sh) Z" it sits at index 7 and the state letter at index 9. If the
    // entry has vanished in the meantime, the text is empty and the answer is false; the next poll
    // then sees ESRCH.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
  }
  // Every process that wrote its pid into `file` has ended.
  static void expect_gone(const fs::path& file) {
    std::istringstream in(read(file));
    for (pid_t pid; in >> pid;) {
      // A killed process leaves once the kernel has delivered the signal.
      EXPECT_TRUE(eventually([&] { return ended(pid); })) << "pid " << pid << " lives on";
    }
  }

  brindor::testing::TempDir dir_;
};

TEST_F(HelperScripts, a_valid_answer_gives_the_sorted_turns_and_the_command_line_is_exact) {
  // Mixes both spellings of a turn, object and three-number array, with unknown keys and output on
  // the error stream, none of which may spoil the answer.
  const auto path = helper(R"(cat > /dev/null
echo "noise on the error stream" >&2
echo '{"schema":1,"extra":true,"turns":[{"s":900,"e":1200,"speaker":1},[100,500,7],{"s":100,"e":400,"speaker":2,"x":0},[50,50,3],[600,550,1],[100,500,2]]}')");
  HelperSeparator separator(path, models());
  const auto turns = separator.separate("/tmp/audio file.wav", 60'000);
  ASSERT_TRUE(turns) << error_word(turns.error());
  // Turns that do not end after they start are dropped: [50,50,3] and [600,550,1]. The rest are
  // ordered by start, then end, then speaker, which puts 100-400 before 100-500 and speaker 2
  // before speaker 7.
  EXPECT_EQ(*turns, (std::vector<RawTurn>{{100, 400, 2}, {100, 500, 2}, {100, 500, 7}, {900, 1200, 1}}));
  EXPECT_EQ(read(args_file()), "--models\n" + models().string() + "\n--audio\n/tmp/audio file.wav\n");
  EXPECT_EQ(separator.name(), "pyannote-community-1-fluidaudio");
  expect_gone(pid_file());
}

TEST_F(HelperScripts, the_failure_words) {
  struct Case {
    std::string name;
    std::string body;
    SeparateError expected;
  };
  // A non-zero exit outweighs valid output, and a helper that dies by a signal of its own counts
  // as failed, not as timed out. Schema 2 is well-formed for parse_helper_output; it is the
  // separator that turns it down.
  const std::vector<Case> cases = {
      {"schema 2", R"(echo '{"schema":2,"turns":[]}')", SeparateError::HelperOutput},
      {"not json", "echo 'turns: none'", SeparateError::HelperOutput},
      {"exit 1 with valid json", "echo '{\"schema\":1,\"turns\":[]}'; exit 1", SeparateError::HelperFailed},
      {"killed", "kill -9 $$", SeparateError::HelperFailed},
  };
  for (const auto& c : cases) {
    HelperSeparator separator(helper(c.body), models());
    const auto turns = separator.separate("a.wav", 1000);
    ASSERT_FALSE(turns) << c.name;
    EXPECT_EQ(error_word(turns.error()), error_word(c.expected)) << c.name;
    expect_gone(pid_file());
  }
  HelperSeparator missing(dir_.path() / "no-such-helper", models());
  EXPECT_EQ(missing.separate("a.wav", 1000).error(), SeparateError::HelperMissing);
}

TEST_F(HelperScripts, a_helper_past_its_limit_is_killed_with_what_it_started) {
  const fs::path children = dir_.path() / "children";
  // The second body shows why the end of the output cannot be taken for the end of the helper: its
  // stdout closes at once while the process sleeps on. Both bodies append to the same children
  // file, so the second round checks the first child again.
  const std::vector<std::string> bodies = {
      // Still printing when the time runs out, with a child of its own.
      "sleep 60 & echo $! >> '" + children.string() + "'\necho '{\"schema\":'\nsleep 60",
      // Its output closed, but it runs on.
      "exec >&-\nsleep 60 & echo $! >> '" + children.string() + "'\nsleep 60",
  };
  for (const auto& body : bodies) {
    HelperSeparator separator(helper(body), models(), 300ms);
    const auto started = std::chrono::steady_clock::now();
    // The limit grows with the length of the audio: the extra 200 ms is a twentieth of the 4 000
    // ms passed here, on top of the 300 ms given to the constructor.
    const auto turns = separator.separate("a.wav", 4'000);  // 300 ms + 200 ms
    ASSERT_FALSE(turns);
    EXPECT_EQ(turns.error(), SeparateError::HelperTimeout) << body;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // long before the helper's own end
    expect_gone(pid_file());
    expect_gone(children);
  }
}

TEST(HelperOutput, the_strict_reader) {
  // One bad turn refuses the whole output, unlike the sidecar's words, which are dropped singly.
  // Numbers must be whole and not negative; 4294967295 is the largest speaker that fits 32 bits,
  // and one more is refused instead of wrapping to 0. A repeated key, an array turn without
  // exactly three numbers and trailing text are refused too.
  const std::vector<std::pair<std::string, bool>> table = {
      {R"({"schema":1,"turns":[]})", true},
      {R"({"schema":1,"turns":[[1,2,3],{"s":1,"e":2,"speaker":4294967295}]})", true},
      {R"({"schema":4294967296,"turns":[]})", false},
      {R"({"schema":1,"schema":1,"turns":[]})", false},
      {R"({"turns":[]})", false},
      {R"({"schema":1})", false},
      {R"({"schema":"1","turns":[]})", false},
      {R"({"schema":1,"turns":{}})", false},
      {R"({"schema":1,"turns":[{"s":1,"e":2}]})", false},
      {R"({"schema":1,"turns":[{"s":1,"e":2,"speaker":1,"s":3}]})", false},
      {R"({"schema":1,"turns":[{"s":-1,"e":2,"speaker":1}]})", false},
      {R"({"schema":1,"turns":[{"s":1.5,"e":2,"speaker":1}]})", false},
      {R"({"schema":1,"turns":[{"s":1,"e":2,"speaker":4294967296}]})", false},
      {R"({"schema":1,"turns":[[1,2]]})", false},
      {R"({"schema":1,"turns":[[1,2,3,4]]})", false},
      {R"({"schema":1,"turns":[[1,2,null]]})", false},
      {R"([1])", false},
      {R"({"schema":1,"turns":[]} trailing)", false},
  };
  for (const auto& [text, ok] : table) EXPECT_EQ(parse_helper_output(text).has_value(), ok) << text;
  // The reader reports the schema number without judging it, so a caller has to compare the
  // version itself.
  const auto out = parse_helper_output(R"({"schema":3,"turns":[[5,9,2]]})");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->schema, 3u);
  EXPECT_EQ(out->turns, (std::vector<RawTurn>{{5, 9, 2}}));
}

}  // namespace
}  // namespace brindor::recordings::separate
