// The trace test end to end: the developer build started with a spec runs its
// cases with the fake microphone and the real recogniser, writes the traces
// and exits by itself; a bad spec leaves the application running.
#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "spoken_take_runs.h"
#include "support/time_scale.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;

// Each test writes a JSON spec into the scratch directory, starts the developer build through
// start_with_spec and waits for the child to end. The outcome is read from outside the process:
// its exit code, client.log and, for the good spec, the trace file. The bad spec's run is ended by
// a sim script.
class TraceTestEndToEnd : public SpokenTakeRuns {
 protected:
  RunningApp start_with_spec(const path& spec, const std::map<std::string, std::optional<std::string>>& more = {}) {
    std::map<std::string, std::optional<std::string>> env = {{"HOME", home.path().string()},
                                                             {"MERLOW_FAKE_INPUT_WAV", wav.string()},
                                                             {"MERLOW_TRACE_SPEC", spec.string()}};
    // insert keeps a key that is already there, so more can add variables but cannot replace the
    // three above.
    env.insert(more.begin(), more.end());
    return start_app(Flavour::Developer, env, scratch.path() / "run");
  }
};

TEST_F(TraceTestEndToEnd, TwoCasesRunAndTheirTracesCarryTheCaseNames) {
  const path out = scratch.path() / "traces.json";
  const path spec = scratch.path() / "spec.json";
  // Doubled braces are fmt's escapes for literal ones. The first case is an object and the second
  // a positional array, so both forms are read in one run.
  write_file(spec, fmt::format(R"({{"output":"{}","cases":[{{"name":"first","presses":1,"duration_ms":{}}},
      ["second",1,{},null,0]]}})",
                               out.string(), take_ms(wav), take_ms(wav)));
  auto app = start_with_spec(spec);
  auto status = app.child.wait_for(scaled(180s));
  ASSERT_TRUE(status) << "the run did not end";
  EXPECT_EQ(status->code, 0) << read_file(logs / "client.log");

  // With exceptions off, malformed JSON gives a discarded value, which fails the array check and
  // prints the file.
  const auto records = nlohmann::json::parse(read_file(out), nullptr, false);
  ASSERT_TRUE(records.is_array()) << read_file(out);
  std::set<std::string> cases;
  // The set ignores order and repeats; a record without a case name adds an empty string and fails
  // the comparison.
  for (const auto& record : records) cases.insert(record.value("case", ""));
  EXPECT_EQ(cases, (std::set<std::string>{"first", "second"})) << records.dump(2);
  EXPECT_NE(read_file(logs / "client.log").find("trace_test: complete, "), std::string::npos);
}

TEST_F(TraceTestEndToEnd, ABadSpecIsLoggedAndTheApplicationRunsOn) {
  const path spec = scratch.path() / "spec.json";
  write_file(spec, R"({"output":"/tmp/never.json","cases":[{"name":"a","presses":1}]})");
  const path script = scratch.path() / "script.txt";
  // Code 7 differs from a normal end with 0, so it shows the application lived on until the
  // script's last step.
  write_file(script, "wait_ready 30000\nsleep 300\nquit 7\n");
  auto app = start_with_spec(spec, {{"BRINDOR_SIM_SCRIPT", script.string()}});
  auto status = app.child.wait_for(scaled(90s));
  ASSERT_TRUE(status) << "the run did not end";
  EXPECT_EQ(status->code, 7) << read_file(logs / "client.log");
  EXPECT_NE(read_file(logs / "client.log").find("trace_test: cannot read spec " + spec.string() +
                                                ": missing field `duration_ms`"),
            std::string::npos)
      << read_file(logs / "client.log");
}

}  // namespace
}  // namespace brindor::testing
