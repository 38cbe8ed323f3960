// The download and the apply over a scripted facility: the answers, the
// progress messages, the kept file and the flow's slots after each way out;
// the idle restart over a scripted host.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "platform/posix/process.h"
#include "support/temp_home.h"
#include "updater/updater_apply.h"
#include "updater/updater_download.h"
#include "util/log.h"
#include "support/time_scale.h"

namespace brindor::updater::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using apply::UpdaterFailure;
using testing::read_file;
using testing::TempDir;

constexpr std::string_view kBundle = "io.brindor.test";

// What the fakes answer and what they saw. The default body is an error, so a test that expects a
// kept archive has to set one, while the default install result is success.
struct Script {
  std::vector<uint64_t> chunks;  // reported before the body comes back
  std::optional<uint64_t> total;
  std::expected<std::string, shell::DownloadError> body = std::unexpected(shell::DownloadError{});
  std::expected<void, shell::InstallError> install;
  // The two hooks run on the calling thread in the middle of the call. That lets a test step in at
  // an exact moment without a second thread or a wait.
  std::function<void()> during_download;  // runs while the download is under way
  std::function<void()> during_install;
  std::vector<std::string> installed;     // archives the install was given
  int downloads = 0;
};

// Holds the script by shared pointer, so the updaters built for separate commands add to the same
// counters and see changes the test makes in between.
class FakeUpdater final : public shell::Updater {
 public:
  explicit FakeUpdater(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  // Offers nothing, because these tests put the checked update straight into the flow.
  std::expected<std::optional<shell::Update>, shell::UpdaterError> check() override { return std::optional<shell::Update>{}; }
  std::expected<std::string, shell::DownloadError> download(const shell::Update&, const shell::ChunkCallback& on_chunk,
                                                            const shell::EndCallback& on_end) override {
    // Counted before anything can go wrong, so failed downloads count too. The order after that is
    // chunks, hook, end callback, result, and the end callback runs even when the result is an
    // error.
    ++s_->downloads;
    for (uint64_t c : s_->chunks) on_chunk(c, s_->total);
    if (s_->during_download) s_->during_download();
    on_end();
    return s_->body;
  }
  std::expected<void, shell::InstallError> install(const shell::Update&, std::string_view archive) override {
    // Recorded before the result is known, so an install that fails also leaves its archive here.
    // The view is copied into a string because its bytes belong to the caller.
    s_->installed.emplace_back(archive);
    if (s_->during_install) s_->during_install();
    return s_->install;
  }

 private:
  std::shared_ptr<Script> s_;
};

class FakeFacility final : public shell::UpdaterFacility {
 public:
  // Gives a new updater on each call and ignores the time limit; it has no failing path.
  std::expected<std::unique_ptr<shell::Updater>, shell::UpdaterError> build(std::chrono::milliseconds) const override {
    return std::make_unique<FakeUpdater>(script);
  }
  std::shared_ptr<Script> script = std::make_shared<Script>();
};

// Stands between the restarter and the process: the test sets the two idle flags, sends the events
// by hand and reads how often a restart was asked for.
class FakeHost final : public apply::Host {
 public:
  bool recorder_idle() const override { return idle_recorder.load(); }
  bool meeting_recording() const override { return recording.load(); }
  void listen(std::string event, std::function<void()> handler) override {
    std::lock_guard lock(mu);
    listeners[event].push_back(std::move(handler));
  }
  // Starts a real thread and keeps it for join, so a task may still be running when this returns.
  // Its effects can be relied on after a join.
  bool spawn(std::function<void()> task) override {
    std::lock_guard lock(mu);
    threads.emplace_back(std::move(task));
    return true;
  }
  void restart() override { ++restarts; }
  // Runs the handlers of one event and then waits for the threads they started, so a test can
  // check the result on the next line.
  void emit(const std::string& event) {
    std::vector<std::function<void()>> copy;
    {
      std::lock_guard lock(mu);
      // The handlers are copied under the lock and called after it is released. A handler may call
      // listen or spawn, which take the same mutex, and std::mutex cannot be locked twice by one
      // thread.
      copy = listeners[event];
    }
    for (auto& h : copy) h();
    join();
  }
  void join() {
    std::vector<std::thread> done;
    {
      std::lock_guard lock(mu);
      // The threads are moved out under the lock and joined without it, because a running task may
      // itself need the lock to spawn. A thread added in the meantime lands in the emptied list
      // and waits for the next join.
      done.swap(threads);
    }
    for (auto& t : done) t.join();
  }
  // Destroying a std::thread that was not joined ends the process, so the remaining ones are
  // joined before the members go.
  ~FakeHost() override { join(); }

  // Atomic because spawned tasks may read the flags and raise the counter while the test thread
  // uses them.
  std::atomic<bool> idle_recorder{true};
  std::atomic<bool> recording{false};
  std::atomic<int> restarts{0};
  std::mutex mu;
  std::map<std::string, std::vector<std::function<void()>>> listeners;
  std::vector<std::thread> threads;
};

// Returns an empty text on success and the reason otherwise, so that comparing it with "" prints
// what went wrong. The second path is handed to the script as its other argument.
std::string run_python(const fs::path& out, const fs::path& outside) {
  platform::posix::SpawnSpec spec{.program = "/usr/bin/python3"};
  spec.args = {std::string(BRINDOR_TEST_SOURCE_DIR) + "/tests/updater/make_install_archives.py", out.string(),
               outside.string()};
  spec.env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}};
  auto child = platform::posix::spawn(spec);
  if (!child) return "spawn failed";
  auto status = child->wait_for(brindor::testing::scaled(60s));
  return status && status->code == 0 ? "" : "make_install_archives.py failed";
}

class Download : public ::testing::Test {
 protected:
  // Unlike a shared read-only directory, this one is filled afresh for each test, since the tests
  // alter and delete files in it. Kept archives go into the updates folder below it, apart from
  // the script's output.
  void SetUp() override {
    ASSERT_EQ(run_python(dir.path(), dir.path() / "outside"), "");
    good = read_file(dir.path() / "good.tar.gz");
    flow = flow::UpdaterFlow::at_launch_in(dir.path() / "updates");
    restarter = std::make_shared<apply::Restarter>(host);
  }
  // The restart listeners stay for the life of a process and hold the restarter, which holds the
  // host: the test ends that cycle itself.
  void TearDown() override {
    // The join comes before the lock: join takes the mutex itself, and a task that is still
    // running may need it to finish.
    host->join();
    std::lock_guard lock(host->mu);
    host->listeners.clear();
  }
  // Fills the slot that a finished check would fill. Without it a download has nothing pending,
  // unless the version is already kept.
  void offer(std::string version = "1.4.0") {
    shell::Update u;
    u.version = std::move(version);
    flow->checked.set(u);
  }
  std::expected<std::string, UpdaterFailure> download(std::string version = "1.4.0",
                                                      std::string bundle = std::string(kBundle)) {
    // Cleared at the start, so the messages belong to the latest call alone.
    messages.clear();
    // The running version is 1.3.0 throughout, so the default 1.4.0 is an upgrade.
    return updater_download(*flow, facility, runtime, {std::move(version), "1.3.0", std::move(bundle)},
                            [this](const util::OrderedJson& m) { messages.push_back(m.dump()); });
  }
  std::expected<void, UpdaterFailure> apply(std::string version = "1.4.0") {
    return apply::updater_apply(*flow, facility, runtime, *restarter, version);
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    std::error_code ec;
    // The error code keeps a missing folder from throwing; it gives an empty list, the same as a
    // folder without files. The names are sorted because directory iteration has no fixed order.
    for (const auto& e : fs::directory_iterator(dir.path() / "updates", ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Builds an expected failure. The second value says whether the failure may be reported, and the
  // comparisons cover both, so leaving it out asserts "not reportable".
  static UpdaterFailure f(std::string kind, bool reportable = false) { return UpdaterFailure{std::move(kind), reportable}; }

  // Declared first and therefore destroyed last, after the flow and the restarter that work with
  // its files.
  TempDir dir;
  std::string good;
  util::Runtime runtime;
  FakeFacility facility;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<flow::UpdaterFlow> flow;
  std::shared_ptr<apply::Restarter> restarter;
  std::vector<std::string> messages;
};

constexpr std::string_view kVerified = R"({"event":"Verified"})";

TEST_F(Download, KeepsAVerifiedArchiveAndSendsProgressInOrder) {
  offer();
  facility.script->chunks = {3, 5};
  facility.script->total = 8;
  facility.script->body = good;
  // The chunks of 3 and 5 bytes add up to the announced 8. Started comes once, ahead of the first
  // Progress, and Verified comes last.
  EXPECT_EQ(download(), "1.4.0");
  EXPECT_EQ(messages, (std::vector<std::string>{R"({"event":"Started","data":{"contentLength":8}})",
                                                R"({"event":"Progress","data":{"chunkLength":3}})",
                                                R"({"event":"Progress","data":{"chunkLength":5}})", std::string(kVerified)}));
  EXPECT_EQ(files(), std::vector<std::string>{"Brindor-1.4.0.tar.gz"});
  EXPECT_EQ(read_file(dir.path() / "updates/Brindor-1.4.0.tar.gz"), good);
  auto ready = flow->ready.get();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->bundle_version.text(), "1.4.0");
  // The digest of the kept bytes is recorded with the version; the apply later relies on it to
  // notice a changed file.
  EXPECT_EQ(ready->sha256, sha256_of(good));
  // Success uses up the checked update and gives the busy flag back, so the next command can
  // start.
  EXPECT_FALSE(flow->checked.get());
  EXPECT_FALSE(flow->busy.load());
}

TEST_F(Download, EdgesOfTheCommand) {
  // Already kept: only Verified, and the checked handle stays.
  offer();
  facility.script->body = good;
  ASSERT_TRUE(download());
  offer();
  EXPECT_EQ(download(), "1.4.0");
  EXPECT_EQ(messages, std::vector<std::string>{std::string(kVerified)});
  EXPECT_TRUE(flow->checked.get());
  // Still one: the second call was answered from the kept archive.
  EXPECT_EQ(facility.script->downloads, 1);

  // No usable length gives null; an empty body gives neither Started nor Progress.
  flow->ready.take();
  facility.script->chunks = {4};
  facility.script->total.reset();
  download();
  EXPECT_EQ(messages.front(), R"({"event":"Started","data":{"contentLength":null}})");
  // The download just made used up the checked update, so it is offered again before the next one.
  offer();
  flow->ready.take();
  facility.script->chunks = {};
  download();
  EXPECT_EQ(messages, std::vector<std::string>{std::string(kVerified)});

  // A version other than the checked one empties `checked`.
  offer("1.4.0");
  // Without this the second call below would succeed from the kept 1.4.0 instead of showing that
  // the slot is empty.
  flow->ready.take();
  EXPECT_EQ(download("1.4.1").error(), f("no_pending"));
  // The version that was offered, yet it fails as well: the wrong version in the call before has
  // already emptied the slot.
  EXPECT_EQ(download("1.4.0").error(), f("no_pending"));

  // A developer build answers "dev" even while another operation holds busy.
  flow->busy = true;
  // The bundle test comes before the busy test, so the answer for a developer build does not
  // depend on what else is running.
  EXPECT_EQ(download("1.4.0", "io.brindor.test.dev").error(), f("dev"));
  EXPECT_EQ(download().error(), f("in_progress"));
  EXPECT_TRUE(flow->busy.load()) << "the refusal leaves the other holder's flag";
  flow->busy = false;
}

TEST_F(Download, FailureClasses) {
  using Kind = shell::DownloadError::Kind;
  // Network marks nothing: after a new check the same version downloads.
  offer();
  // An HTTP error and a network error are separate kinds in the updater, but both end as the same
  // "network" answer, which is not reportable.
  facility.script->body = std::unexpected(shell::DownloadError{Kind::Http, "connection refused"});
  EXPECT_EQ(download().error(), f("network"));
  EXPECT_FALSE(flow->failed.with([](const auto& s) { return s.contains("1.4.0"); }));
  offer();
  facility.script->body = std::unexpected(shell::DownloadError{Kind::Network, "HTTP 404"});
  EXPECT_EQ(download().error(), f("network"));
  // A bad signature is an install failure, reportable once; then "failed" without a download.
  offer();
  facility.script->body = std::unexpected(shell::DownloadError{Kind::Signature, "bad"});
  EXPECT_EQ(download().error(), f("install", true));
  // The failure is stored under its version. The entry is copied out inside the callback and
  // checked afterwards.
  auto stored = flow->failures.with([](const auto& m) { return m.at("1.4.0"); });
  EXPECT_EQ(stored.stage, "download");
  EXPECT_EQ(stored.code, "signature");
  offer();
  const int before = facility.script->downloads;
  EXPECT_EQ(download().error(), f("failed"));
  // The count is unchanged, so a version marked as failed is turned away before the facility is
  // asked, even though it was offered again.
  EXPECT_EQ(facility.script->downloads, before);
  EXPECT_FALSE(flow->busy.load());
}

TEST_F(Download, RefusedArchivesAndUnsafeVersions) {
  // An archive naming another version is refused and its version is logged.
  std::vector<std::string> lines;
  // The sink writes into a local vector by reference, so it must be taken out again before that
  // vector goes out of scope.
  util::log::install({std::make_shared<util::log::DispatchSink>([&](const util::log::Record& r) { lines.emplace_back(r.message); })});
  offer("1.4.0");
  facility.script->body = read_file(dir.path() / "other_version.tar.gz");
  EXPECT_EQ(download().error(), f("install", true));
  EXPECT_EQ(flow->failures.with([](const auto& m) { return m.at("1.4.0").code; }), "archive_version_mismatch");
  offer("1.4.2");
  facility.script->body = std::string("not gzip");
  EXPECT_EQ(download("1.4.2").error(), f("install", true));
  // Ends the capture before the lines are read, so nothing is added during the loop.
  util::log::install({});
  bool mismatch_logged = false, unknown_logged = false;
  for (const auto& l : lines) {
    // Other log lines may come in between, so each flag gathers over the whole list and one
    // matching line is enough. The bundled version is readable here and is named in the line.
    mismatch_logged |= l.starts_with("updater: refusing 1.4.0: ") && l.find("(archive bundles 1.5.0,") != std::string::npos;
    // The text that is not gzip has no version inside, so the log says unknown in its place.
    unknown_logged |= l.starts_with("updater: refusing 1.4.2: ") && l.find("(archive bundles unknown,") != std::string::npos;
  }
  EXPECT_TRUE(mismatch_logged);
  EXPECT_TRUE(unknown_logged);
  EXPECT_EQ(files(), std::vector<std::string>{});

  // Version texts that could climb never reach a file name.
  facility.script->body = good;
  for (std::string bad : {"../x", "1.0.0/../../a"}) {
    // The same bad text is offered and asked for, so "no_pending" does not come from two versions
    // that differ.
    offer(bad);
    EXPECT_EQ(download(bad).error(), f("no_pending")) << bad;
  }
  // The two downloads are those of the refused archives above; the bad version texts were turned
  // away before the facility was called.
  EXPECT_EQ(facility.script->downloads, 2);
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

// An archive the installer would refuse is never kept: each version gets its own download,
// and the failure names why it was refused.
TEST_F(Download, KeepsNoArchiveTheInstallerWouldRefuse) {
  const std::pair<std::string_view, std::string_view> hostile[] = {
      {"absolute", "archive_refused"},        {"dot_contents", "archive_version_missing"},
      {"symlink_climb", "archive_refused"},   {"hardlink_inside", "archive_refused"},
      {"fifo", "archive_refused"},            {"chardev", "archive_refused"},
      {"setuid", "archive_refused"},          {"below_link", "archive_refused"},
      {"lower_case_plist", "archive_refused"}, {"three_gib_entry", "archive_refused"},
  };
  int patch = 0;
  for (auto [name, word] : hostile) {
    // Each archive gets its own version, 1.4.0, 1.4.1 and so on, because a version that has failed
    // once is answered "failed" without a download and its archive would go untested.
    const std::string version = fmt::format("1.4.{}", patch++);
    offer(version);
    facility.script->body = read_file(dir.path() / fmt::format("{}.tar.gz", name));
    EXPECT_EQ(download(version).error(), f("install", true)) << name;
    // The stored code tells why the archive was turned down; the answer to the caller is the same
    // "install" for the whole table.
    EXPECT_EQ(flow->failures.with([&](const auto& m) { return m.at(version).code; }), word) << name;
    EXPECT_EQ(files(), std::vector<std::string>{}) << name;
    EXPECT_EQ(flow->ready_version(), std::nullopt) << name;
  }
}

TEST_F(Download, TwoAtOnceTheSecondIsInProgress) {
  offer();
  facility.script->body = good;
  std::expected<std::string, UpdaterFailure> second;
  // The hook runs inside the first download, while it holds the busy flag, so the overlap comes
  // about on one thread and does not depend on timing.
  facility.script->during_download = [&] { second = download(); };
  // Called directly with an empty progress callback, which the download has to accept: it reaches
  // Verified with nobody listening.
  auto first = updater_download(*flow, facility, runtime, {"1.4.0", "1.3.0", std::string(kBundle)}, {});
  EXPECT_EQ(first, "1.4.0");
  EXPECT_EQ(second.error(), f("in_progress"));
}

TEST_F(Download, AFailedKeepAfterAnEarlierOne) {
  offer("1.4.0");
  facility.script->body = good;
  ASSERT_TRUE(download());
  // The next keep cannot write: a file stands where the folder was.
  offer("1.5.0");
  // This archive bundles 1.5.0, so it passes the archive checks and the download gets as far as
  // writing the file.
  facility.script->body = read_file(dir.path() / "other_version.tar.gz");
  fs::path updates = dir.path() / "updates";
  fs::remove_all(updates);
  // The stream is a temporary and closes at the end of the statement, so the file is in place
  // before the download starts.
  std::ofstream(updates) << "a file where the folder was";
  EXPECT_EQ(download("1.5.0").error().kind, "install");
  // The code ends in the name of the I/O error, which is left open here; the first eight
  // characters are enough to show that keeping the file failed.
  EXPECT_EQ(flow->failures.with([](const auto& m) { return m.at("1.5.0").code; }).substr(0, 8), "keep_io_");
  EXPECT_EQ(flow->ready_version(), "1.4.0") << "the earlier record stays";
  // Its file is gone, so the apply reads nothing and records a read failure.
  fs::remove(updates);
  EXPECT_EQ(apply("1.4.0").error(), f("install", true));
  EXPECT_EQ(flow->failures.with([](const auto& m) { return m.at("1.4.0").code; }), "read_io_NotFound");
}

TEST_F(Download, ApplyEdges) {
  offer();
  facility.script->body = good;
  ASSERT_TRUE(download());
  const fs::path kept = dir.path() / "updates/Brindor-1.4.0.tar.gz";

  flow->busy = true;
  // The three refusals are tried in turn: another operation, then a running dictation, then a
  // version that is not the kept one. None of them may use up the kept archive, which the two
  // checks after them confirm.
  EXPECT_EQ(apply().error(), f("in_progress"));
  flow->busy = false;
  host->idle_recorder = false;
  EXPECT_EQ(apply().error(), f("busy"));
  host->idle_recorder = true;
  EXPECT_EQ(apply("1.3.9").error(), f("no_pending"));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(flow->ready_version(), "1.4.0");

  // After the take ends the same apply installs and restarts at once.
  EXPECT_TRUE(apply());
  // The install gets exactly the bytes that were downloaded, read back from the kept file.
  EXPECT_EQ(facility.script->installed, std::vector<std::string>{good});
  EXPECT_EQ(host->restarts.load(), 1);
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_FALSE(flow->ready.get());
  // A successful install raises the floor to the installed version, so the same or an older
  // archive no longer counts as newer.
  EXPECT_EQ(flow->floor.get()->text(), "1.4.0");
  EXPECT_FALSE(flow->busy.load());
  // The kept record is gone after the install, so pressing again finds nothing to apply.
  EXPECT_EQ(apply().error(), f("no_pending"));
}

TEST_F(Download, AnAlteredArchiveIsReportableOnceItsReportIsNotSent) {
  for (int round = 0; round < 3; ++round) {
    offer();
    // The round before left 1.4.0 marked as failed, which would stop the download, so the mark is
    // cleared.
    flow->failed.with([](auto& s) { s.clear(); });
    facility.script->body = good;
    ASSERT_TRUE(download());
    // One byte more changes the SHA-256 of the file, so it no longer matches the digest recorded
    // at download.
    std::ofstream(dir.path() / "updates/Brindor-1.4.0.tar.gz", std::ios::app) << "x";
    if (round == 2) flow->reported.with([](auto& s) { s.insert("1.4.0"); });
    // Rounds 0 and 1 are reportable because no report was sent for this version. In round 2 the
    // version is in the reported set, so the failure is the same but not reportable.
    EXPECT_EQ(apply().error(), f("install", round < 2)) << round;
    EXPECT_EQ(files(), std::vector<std::string>{});
  }
  // The digest is compared before the install, so no altered archive got through to the updater.
  EXPECT_TRUE(facility.script->installed.empty());
}

TEST_F(Download, TwoInstallFailuresKeepTheSecond) {
  const shell::InstallError errors[] = {{shell::InstallError::Kind::BinaryNotFound, {}, ""},
                                        {shell::InstallError::Kind::Io, "PermissionDenied", ""}};
  for (const auto& e : errors) {
    offer();
    // The second round has to get its archive without the failed mark being cleared, unlike in the
    // test above.
    facility.script->body = good;
    ASSERT_TRUE(download());
    facility.script->install = std::unexpected(e);
    EXPECT_EQ(apply().error(), f("install", true));
  }
  // One entry per version: the second failure replaces the first, so the code is
  // io_PermissionDenied and not binary_not_found.
  auto stored = flow->failures.with([](const auto& m) { return m.at("1.4.0"); });
  EXPECT_EQ(stored.stage, "install");
  EXPECT_EQ(stored.code, "io_PermissionDenied");
  EXPECT_EQ(host->restarts.load(), 0);
}

TEST(InstallFailureCode, EveryKind) {
  using K = shell::InstallError::Kind;
  // An I/O failure puts the name of its error after "io_". The other kinds have fixed codes.
  EXPECT_EQ(apply::install_failure_code({K::Io, "StorageFull", ""}), "io_StorageFull");
  EXPECT_EQ(apply::install_failure_code({K::ExtractPath, {}, ""}), "extract_path");
  EXPECT_EQ(apply::install_failure_code({K::BinaryNotFound, {}, ""}), "binary_not_found");
  EXPECT_EQ(apply::install_failure_code({K::Other, {}, ""}), "install_other");
}

TEST_F(Download, ARecordingDelaysTheRestartUntilItsEnd) {
  offer();
  facility.script->body = good;
  ASSERT_TRUE(download());
  // A meeting recording starts while the install runs.
  facility.script->during_install = [this] { host->recording = true; };
  // Nothing is recording when the apply starts, so it is not refused as busy. The install goes
  // through and the apply succeeds; just the restart is held back.
  EXPECT_TRUE(apply());
  EXPECT_EQ(host->restarts.load(), 0);
  host->emit("recordings_live_state");
  EXPECT_EQ(host->restarts.load(), 0) << "still recording";
  host->recording = false;
  host->emit("recordings_live_state");
  EXPECT_EQ(host->restarts.load(), 1);
  host->emit("state_changed");
  // The wait ended with the restart, so a later event on the other channel does not set off a
  // second one.
  EXPECT_EQ(host->restarts.load(), 1);
}

TEST_F(Download, RestartPressedTwiceDuringADictationRestartsOnce) {
  host->idle_recorder = false;
  restarter->restart_when_idle("restart");
  // The second press joins the wait that is already there; one idle moment later there is one
  // restart, not two.
  restarter->restart_when_idle("restart");
  host->emit("state_changed");
  // An event alone is not enough: the handler looks at the recorder again and goes on waiting
  // while it is in use.
  EXPECT_EQ(host->restarts.load(), 0);
  host->idle_recorder = true;
  host->emit("state_changed");
  EXPECT_EQ(host->restarts.load(), 1);
}

}  // namespace
}  // namespace brindor::updater::download
