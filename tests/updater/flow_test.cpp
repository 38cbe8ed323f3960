// The update flow state and the check command over a facility with scripted answers.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "support/temp_home.h"
#include "updater/updater_flow.h"
#include "util/log.h"

namespace brindor::updater::flow {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Bundle id that check() passes by default; the answers it yields carry "dev":false.
constexpr std::string_view kRelease = "io.brindor";
// With this id the same check answers "dev":true and leaves no checked update behind.
constexpr std::string_view kDeveloper = "io.brindor.dev";

// Build and check answers, one per call, in order; an empty script fails the test.
struct Script {
  // Running out here is a plain success, unlike checks below: build() fails on a queued error, and
  // a queued success is merely used up.
  std::deque<std::expected<void, shell::UpdaterError>> builds;
  // The outer expected tells whether the check worked; an empty optional inside it means there is
  // no update.
  std::deque<std::expected<std::optional<shell::Update>, shell::UpdaterError>> checks;
  int build_calls = 0;
  // Written on each build, so a test can read which timeout the check command asked for.
  std::chrono::milliseconds last_timeout{0};
};

class FakeUpdater final : public shell::Updater {
 public:
  // The script is shared because each build makes a new updater, while the queue of answers has to
  // carry on from one to the next.
  explicit FakeUpdater(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  std::expected<std::optional<shell::Update>, shell::UpdaterError> check() override {
    if (script_->checks.empty()) {
      // ADD_FAILURE records the failure and carries on, which suits a function that must return a
      // value; an ASSERT would need a void one.
      ADD_FAILURE() << "an unscripted check";
      return std::optional<shell::Update>{};
    }
    // Copied before the pop, since pop_front destroys the element that front() refers to.
    auto next = script_->checks.front();
    script_->checks.pop_front();
    return next;
  }

  std::expected<std::string, shell::DownloadError> download(const shell::Update&, const shell::ChunkCallback&,
                                                            const shell::EndCallback&) override {
    // Downloads and installs are not scripted; both answer a default error.
    return std::unexpected(shell::DownloadError{});
  }
  std::expected<void, shell::InstallError> install(const shell::Update&, std::string_view) override {
    return std::unexpected(shell::InstallError{});
  }

 private:
  std::shared_ptr<Script> script_;
};

class FakeFacility final : public shell::UpdaterFacility {
 public:
  // The method is const, yet it may count and pop: const covers the shared_ptr member, not the
  // Script it points to.
  std::expected<std::unique_ptr<shell::Updater>, shell::UpdaterError> build(
      std::chrono::milliseconds timeout) const override {
    ++script->build_calls;
    script->last_timeout = timeout;
    if (!script->builds.empty()) {
      auto next = script->builds.front();
      script->builds.pop_front();
      // A queued success falls through and gets an updater like an unscripted build.
      if (!next) return std::unexpected(next.error());
    }
    return std::make_unique<FakeUpdater>(script);
  }
  std::shared_ptr<Script> script = std::make_shared<Script>();
};

// Date and body stay empty unless given, which the answer then shows as null.
shell::Update offer(std::string version, std::optional<shell::ReleaseDate> date = std::nullopt,
                    std::optional<std::string> body = std::nullopt) {
  shell::Update u;
  u.version = std::move(version);
  u.date = date;
  u.body = std::move(body);
  u.archive_url = "https://127.0.0.1/brindor/archive.tar.gz";
  u.signature = "sig";
  return u;
}

// value() throws when the text does not parse, so a mistyped version ends the test instead of
// going on with a wrong one.
Version v(std::string_view text) { return util::semver::parse(text).value(); }

// Captures log records as "LEVEL message" for the fixture's tests. The sink's callback holds this
// object's address, so the destructor installs an empty sink list before the mutex and the lines
// go away.
class Lines {
 public:
  Lines() {
    util::log::set_max_level(util::log::Level::Info);
    util::log::install({std::make_shared<util::log::DispatchSink>([this](const util::log::Record& r) {
      std::lock_guard lock(mu_);
      lines_.push_back(fmt::format("{} {}", util::log::level_name(r.level), r.message));
    })});
  }
  ~Lines() { util::log::install({}); }
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    // Hands over the lines and leaves the list empty, so a second call returns just what was
    // logged since the first.
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Each test gets its own temporary updates folder, flow, script and log capture. The log capture
// is declared last, so it is destroyed first, and the temporary folder outlives the flow that
// works in it.
class UpdaterCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    updates = dir.path() / "updates";
    fs::create_directories(updates);
    flow = UpdaterFlow::at_launch_in(updates);
  }

  // Runs the command as version 0.3.11. The manual flag shows up in the log as "manual check" or
  // "scheduled check".
  std::expected<util::OrderedJson, std::string> check(bool manual = false, std::string_view bundle = kRelease) {
    return updater_check(*flow, facility, {manual, "0.3.11", std::string(bundle)});
  }

  // Sets up what a finished download leaves: the archive on disk and a Ready record naming that
  // file and version. Both are needed, since the tests look at the folder and the record
  // separately.
  void keep(std::string version) {
    const auto path = updates / ("Brindor-" + version + ".tar.gz");
    write_file(path, "archive");
    flow->ready.set(Ready{offer(version), version, path, v(version), {}});
  }

  TempDir dir;
  fs::path updates;
  std::shared_ptr<UpdaterFlow> flow;
  FakeFacility facility;
  Lines lines;
};

TEST_F(UpdaterCheck, AtLaunchEmptiesTheUpdatesFolderButKeepsSubfolders) {
  write_file(updates / "Brindor-0.3.12.tar.gz", "old");
  write_file(updates / ".Brindor-0.3.12.tar.gz.part", "old");
  fs::create_directories(updates / "sub");
  write_file(updates / "sub" / "inner", "x");
  // A second flow over the same folder plays the next launch: loose files go, hidden partial
  // downloads included, and nothing is ready or busy.
  auto fresh = UpdaterFlow::at_launch_in(updates);
  EXPECT_FALSE(fs::exists(updates / "Brindor-0.3.12.tar.gz"));
  EXPECT_FALSE(fs::exists(updates / ".Brindor-0.3.12.tar.gz.part"));
  EXPECT_TRUE(fs::exists(updates / "sub" / "inner"));
  EXPECT_FALSE(fresh->ready_version());
  EXPECT_FALSE(fresh->busy.load());
  // A folder that does not exist is no error.
  UpdaterFlow::at_launch_in(dir.path() / "missing");
}

TEST_F(UpdaterCheck, UpToDateDropsTheKeptArchiveAndEmptiesTheFolder) {
  keep("0.3.12");
  // No record names this file, so its removal shows that the whole folder is emptied and not just
  // the kept archive.
  write_file(updates / "stray", "x");
  flow->checked.set(offer("0.3.12"));
  facility.script->checks.push_back(std::optional<shell::Update>{});
  auto answer = check(true);
  ASSERT_TRUE(answer);
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(answer->dump(), R"({"currentVersion":"0.3.11","update":null,"dev":false,"ready":false})");
  EXPECT_FALSE(flow->ready_version());
  EXPECT_FALSE(flow->checked.get());
  EXPECT_TRUE(fs::is_empty(updates));
  EXPECT_FALSE(flow->busy.load());
  EXPECT_EQ(lines.take(), (std::vector<std::string>{"INFO updater: manual check: up to date (0.3.11)",
                                                    "INFO updater: dropping the kept archive for 0.3.12"}));
  EXPECT_EQ(facility.script->last_timeout, std::chrono::seconds(30));
}

TEST_F(UpdaterCheck, UpToDateWhileBusyOnlyForgetsTheCheckedUpdate) {
  keep("0.3.12");
  flow->checked.set(offer("0.3.12"));
  // Raised as if a download were running. The check may then clear the checked update, but it must
  // leave the kept archive, the folder and the flag itself alone.
  flow->busy.store(true);
  facility.script->checks.push_back(std::optional<shell::Update>{});
  ASSERT_TRUE(check());
  EXPECT_FALSE(flow->checked.get());
  EXPECT_EQ(flow->ready_version(), "0.3.12");
  EXPECT_TRUE(fs::exists(updates / "Brindor-0.3.12.tar.gz"));
  EXPECT_TRUE(flow->busy.load());  // still the download's
}

TEST_F(UpdaterCheck, AnOfferIsCheckedAndAnsweredWithItsDateAndNotes) {
  // The last two fields are nanoseconds and the offset in minutes: 250'000'000 is written as .25
  // without trailing zeros, and 60 as +01:00.
  shell::ReleaseDate date{2026, 12, 1, 9, 30, 5, 250'000'000, 60};
  facility.script->checks.push_back(std::optional(offer("0.4.0", date, "Faster start")));
  auto answer = check();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(),
            R"({"currentVersion":"0.3.11","update":{"version":"0.4.0","date":"2026-12-01T09:30:05.25+01:00",)"
            R"("body":"Faster start"},"dev":false,"ready":false})");
  ASSERT_TRUE(flow->checked.get());
  EXPECT_EQ(flow->checked.get()->version, "0.4.0");
  EXPECT_EQ(lines.take(),
            (std::vector<std::string>{"INFO updater: scheduled check: 0.4.0 available (running 0.3.11, not downloaded yet)"}));
}

TEST_F(UpdaterCheck, WithoutDateOrNotesTheyAreNull) {
  facility.script->checks.push_back(std::optional(offer("0.4.0")));
  auto answer = check();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["update"].dump(), R"({"version":"0.4.0","date":null,"body":null})");
}

TEST_F(UpdaterCheck, ReadyOnlyForTheKeptVersionByteForByte) {
  keep("0.4.0");
  // The offer has the same version text as the kept archive, so the answer is ready and the log
  // says "already downloaded".
  facility.script->checks.push_back(std::optional(offer("0.4.0")));
  auto same = check();
  ASSERT_TRUE(same);
  EXPECT_TRUE((*same)["ready"].get<bool>());
  EXPECT_EQ(lines.take().back(), "INFO updater: scheduled check: 0.4.0 available (running 0.3.11, already downloaded)");

  // A newer offer is not the kept archive, which stays until its own download replaces it.
  facility.script->checks.push_back(std::optional(offer("0.4.1")));
  auto newer = check();
  ASSERT_TRUE(newer);
  EXPECT_FALSE((*newer)["ready"].get<bool>());
  EXPECT_EQ(flow->ready_version(), "0.4.0");
  EXPECT_TRUE(fs::exists(updates / "Brindor-0.4.0.tar.gz"));
  // The checked update and the kept archive are separate state: the first moves on to 0.4.1 while
  // the second is still 0.4.0.
  EXPECT_EQ(flow->checked.get()->version, "0.4.1");
}

TEST_F(UpdaterCheck, AfterAnInstallOnlyVersionsAboveTheInstalledOneAreOffered) {
  // The floor counts although the running version is still 0.3.11: 0.4.2 is above the running
  // version but below the floor, 0.5.0 equals it, and both are refused. 0.5.1 is the first one
  // offered here.
  flow->floor.set(v("0.5.0"));
  for (std::string_view offered : {"0.5.0", "0.4.2"}) {
    // Kept anew in each round, because a check with nothing to offer drops the archive.
    keep("0.4.2");
    facility.script->checks.push_back(std::optional(offer(std::string(offered))));
    auto answer = check(true);
    ASSERT_TRUE(answer);
    EXPECT_TRUE((*answer)["update"].is_null()) << offered;
    EXPECT_FALSE((*answer)["ready"].get<bool>());
    EXPECT_FALSE(flow->ready_version());
    // The first line is the one compared, as dropping the kept archive can log a line of its own
    // after it.
    EXPECT_EQ(lines.take().front(), fmt::format("INFO updater: manual check: manifest {} is not above the install "
                                                "floor 0.5.0; nothing to offer",
                                                offered));
  }
  facility.script->checks.push_back(std::optional(offer("0.5.1")));
  auto above = check(true);
  ASSERT_TRUE(above);
  EXPECT_EQ((*above)["update"]["version"], "0.5.1");
}

TEST_F(UpdaterCheck, ADeveloperBuildSeesTheOfferButKeepsNothingChecked) {
  // An earlier checked update is put in place so that the test sees it cleared, not just never
  // set.
  flow->checked.set(offer("0.3.12"));
  facility.script->checks.push_back(std::optional(offer("0.4.0")));
  auto answer = check(false, kDeveloper);
  ASSERT_TRUE(answer);
  EXPECT_TRUE((*answer)["dev"].get<bool>());
  EXPECT_EQ((*answer)["update"]["version"], "0.4.0");
  EXPECT_FALSE(flow->checked.get());
  EXPECT_EQ(lines.take(),
            (std::vector<std::string>{"INFO updater: scheduled check: 0.4.0 available (running 0.3.11, not downloaded yet)"}));
}

TEST_F(UpdaterCheck, AnOfferedVersionThatIsNoSemverAnswersItsParseError) {
  keep("0.4.0");
  flow->checked.set(offer("0.4.0"));
  // "0.5" has no patch number. The parse error becomes the answer before any state changes: the
  // checked update and the kept archive both stay, and nothing is logged.
  facility.script->checks.push_back(std::optional(offer("0.5")));
  auto answer = check();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "unexpected end of input while parsing patch version number");
  EXPECT_EQ(flow->checked.get()->version, "0.4.0");
  EXPECT_EQ(flow->ready_version(), "0.4.0");
  EXPECT_TRUE(lines.take().empty());
}

TEST_F(UpdaterCheck, BuildAndCheckFailuresAnswerTheirTextAndLogAWarning) {
  keep("0.4.0");
  // The build fails before there is an updater to ask, so no check answer is queued for this call.
  facility.script->builds.push_back(std::unexpected(shell::UpdaterError{"no endpoint"}));
  auto not_built = check(true);
  ASSERT_FALSE(not_built);
  EXPECT_EQ(not_built.error(), "no endpoint");
  facility.script->checks.push_back(std::unexpected(shell::UpdaterError{"HTTP 500"}));
  auto failed = check(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "HTTP 500");
  // The wording tells the two stages apart: "could not start" for a failed build, "failed" for a
  // failed check.
  EXPECT_EQ(lines.take(), (std::vector<std::string>{"WARN updater: manual check could not start (no endpoint)",
                                                    "WARN updater: scheduled check failed (HTTP 500)"}));
  EXPECT_EQ(flow->ready_version(), "0.4.0");
}

TEST_F(UpdaterCheck, SkippedChecksCountPerReasonAndIgnoreUnknownOnes) {
  // Manual and scheduled skips share one count per reason: "inflight" reaches 3 over both kinds,
  // while "not_idle" in between starts at 1.
  updater_check_skipped(*flow, false, "inflight");
  updater_check_skipped(*flow, true, "inflight");
  updater_check_skipped(*flow, false, "bored");
  updater_check_skipped(*flow, false, "not_idle");
  updater_check_skipped(*flow, true, "inflight");
  updater_check_skipped(*flow, true, "downloading");
  updater_check_skipped(*flow, false, "applying");
  EXPECT_EQ(lines.take(), (std::vector<std::string>{
                              "INFO updater: scheduled check not run: another check is still running (1 this launch)",
                              "INFO updater: manual check not run: another check is still running (2 this launch)",
                              "INFO updater: scheduled check not run: waiting for no dictation (1 this launch)",
                              "INFO updater: manual check not run: another check is still running (3 this launch)",
                              "INFO updater: manual check not run: a download is running (1 this launch)",
                              "INFO updater: scheduled check not run: an install is being applied (1 this launch)",
                          }));
  // The missing log line alone would not show this: an unknown reason must not get an entry in the
  // map either.
  EXPECT_FALSE(flow->skipped_checks.with([](auto& m) { return m.contains("bored"); }));
}

TEST(ReleaseDate, ParsesAndWritesRfc3339) {
  // Input beside its written form: lower-case t and z and a space are accepted, +00:00 becomes Z,
  // .500 becomes .5, and second 60 is kept as a leap second.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"2026-12-01T10:00:00Z", "2026-12-01T10:00:00Z"},
      {"2026-12-01t10:00:00z", "2026-12-01T10:00:00Z"},
      {"2026-12-01 10:00:00+00:00", "2026-12-01T10:00:00Z"},
      {"2026-12-01T10:00:00.500-05:30", "2026-12-01T10:00:00.5-05:30"},
      {"2024-02-29T23:59:60.123456789+14:00", "2024-02-29T23:59:60.123456789+14:00"},
  };
  for (const auto& [in, out] : rows) {
    auto d = shell::parse_rfc3339(in);
    ASSERT_TRUE(d) << in;
    EXPECT_EQ(d->rfc3339(), out);
  }
  // In order: no time, month 13, 29 February outside a leap year, no offset, hour 24, a one-digit
  // offset hour, and a fraction without digits.
  for (std::string_view bad : {"2026-12-01", "2026-13-01T10:00:00Z", "2025-02-29T10:00:00Z", "2026-12-01T10:00:00",
                               "2026-12-01T24:00:00Z", "2026-12-01T10:00:00+1:00", "2026-12-01T10:00:00.Z"}) {
    EXPECT_FALSE(shell::parse_rfc3339(bad)) << bad;
  }
  // RFC 3339 has room for four year digits, so year 10000 has no written form. The inner
  // parentheses keep the commas in the braces from splitting the macro's argument.
  EXPECT_FALSE((shell::ReleaseDate{10000, 1, 1}).rfc3339());
}

}  // namespace
}  // namespace brindor::updater::flow
