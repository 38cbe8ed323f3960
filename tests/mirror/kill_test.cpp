// Crash safety with real process deaths: a child records scripted takes
// through the writer (and, in the second test, runs the launch adoption) and
// is killed with SIGKILL at a random moment. Whatever it left behind must
// hold metas that describe no more than their data files, and after the
// adoption every take must be in one right store with no audio lost from
// before its last checkpoint.
#include <csignal>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "kill_schedule.h"
#include "mirror/adoption.h"
#include "mirror/meta.h"
#include "mirror_fixture.h"
#include "platform/posix/process.h"

#ifndef MIRROR_KILL_CHILD
#error "MIRROR_KILL_CHILD names the child program"
#endif

namespace brindor::mirror {
namespace {

using namespace std::chrono_literals;
using namespace kill;

int trials_from_env(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v) return fallback;
  const int n = std::atoi(v);
  return n > 0 ? n : fallback;
}

std::optional<uint64_t> take_of(std::string_view id) {
  if (!id.starts_with("take-") || id.size() != 10) return std::nullopt;
  return std::stoull(std::string(id.substr(5)));
}

struct Before {
  uint64_t max_frames = 0;
  uint64_t data_samples = 0;
  int metas = 0;  // more than one: a move was under way
};

// What one look at the three stores found wrong.
struct Findings {
  uint64_t unreadable_metas = 0;
  uint64_t lost = 0;        // audio from before a checkpoint that is gone or altered
  uint64_t violations = 0;  // anything else out of order
  std::vector<std::string> notes;

  void note(uint64_t& counter, std::string text) {
    ++counter;
    if (notes.size() < 12) notes.push_back(std::move(text));
  }
  void add(const Findings& other) {
    unreadable_metas += other.unreadable_metas;
    lost += other.lost;
    violations += other.violations;
    for (const auto& n : other.notes) {
      if (notes.size() < 12) notes.push_back(n);
    }
  }
};

class Look {
 public:
  explicit Look(const Stores& stores)
      : folders_{{"in-flight", stores.in_flight}, {"cancelled", stores.cancelled},
                 {"rescue", rescue_dir_for(stores.cancelled)}} {}

  // Checks every pair as it lies; answers what each take held.
  std::map<uint64_t, Before> check_as_left(Findings& f) const {
    std::map<uint64_t, Before> takes;
    for (const auto& [store, folder] : folders_) {
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const auto k = take_of(p.stem().string());
        if (!k) continue;
        if (p.extension() == ".json") {
          auto meta = read_meta(p);
          if (!meta) {
            f.note(f.unreadable_metas, fmt::format("{}: {}", p.string(), meta.error().message));
            continue;
          }
          check_meta(f, store, *k, *meta);
          takes[*k].max_frames = std::max(takes[*k].max_frames, meta->frames);
          ++takes[*k].metas;
        } else if (p.extension() == ".f32") {
          takes[*k].data_samples = std::max(takes[*k].data_samples, check_data(f, p, *k));
        }
      }
    }
    return takes;
  }

  // After the adoption: every take that had audio is in exactly one kept store.
  void check_adopted(Findings& f, const std::map<uint64_t, Before>& before) const {
    for (const auto& [k, was] : before) {
      const std::string id = id_of(k);
      std::vector<std::string> holding;
      for (const auto& [store, folder] : folders_) {
        const bool data = fs::exists(data_path(folder, id));
        const bool meta = fs::exists(meta_path(folder, id));
        if (data != meta) f.note(f.violations, fmt::format("{} has a lone {} in {}", id, data ? "data" : "meta", store));
        if (data) holding.push_back(store);
      }
      if (holding.empty()) {
        if (was.data_samples > 0 && fate_of(k) != Fate::Discard) {
          f.note(f.lost, fmt::format("{} ({} samples) vanished", id, was.data_samples));
        }
        continue;
      }
      if (holding.size() > 1 || holding[0] == "in-flight") {
        f.note(f.violations, fmt::format("{} left in {} (and {} more)", id, holding[0], holding.size() - 1));
        continue;
      }
      const fs::path folder = folder_of(holding[0]);
      auto meta = read_meta(meta_path(folder, id));
      if (!meta) {
        f.note(f.unreadable_metas, fmt::format("{}: {}", id, meta.error().message));
        continue;
      }
      const bool kept_as_failed = holding[0] == "rescue";
      if (kept_as_failed != (meta->disposition == Disposition::Failed)) {
        f.note(f.violations, fmt::format("{} is {} in {}", id, disposition_word(meta->disposition), holding[0]));
      }
      if (meta->frames < was.max_frames) {
        f.note(f.lost, fmt::format("{} kept {} frames, a checkpoint had {}", id, meta->frames, was.max_frames));
      }
      if (meta->frames * channels_of(k) < was.data_samples / channels_of(k) * channels_of(k)) {
        f.note(f.lost, fmt::format("{} kept {} frames of {} samples", id, meta->frames, was.data_samples));
      }
    }
  }

 private:
  fs::path folder_of(const std::string& store) const {
    for (const auto& [name, folder] : folders_) {
      if (name == store) return folder;
    }
    return {};
  }

  std::optional<uint64_t> data_size(const std::string& id) const {
    std::optional<uint64_t> size;
    for (const auto& [store, folder] : folders_) {
      std::error_code ec;
      const auto s = fs::file_size(data_path(folder, id), ec);
      if (!ec) size = s;
    }
    return size;
  }

  void check_meta(Findings& f, const std::string& store, uint64_t k, const MirrorMeta& m) const {
    if (m.channels != channels_of(k) || m.source_rate != kRate) {
      f.note(f.violations, fmt::format("{} in {} has the format {}x{}", m.recording_id, store, m.channels, m.source_rate));
    }
    auto size = data_size(m.recording_id);
    if (!size) return;  // a delete or a discard stopped half-way: nothing to describe
    if (m.frames * channels_of(k) * 4 > *size) {
      f.note(f.lost, fmt::format("{} in {} claims {} frames over {} bytes", m.recording_id, store, m.frames, *size));
    }
    if (m.complete && m.dropped_samples == 0 && *size < samples_of(k) * 4) {
      f.note(f.lost, fmt::format("{} in {} is complete without drops over {} of {} bytes", m.recording_id, store,
                                 *size, samples_of(k) * 4));
    }
  }

  // Every sample in the file is the take's own; answers how many there are.
  uint64_t check_data(Findings& f, const fs::path& p, uint64_t k) const {
    const auto samples = testing::read_floats(p);
    for (uint64_t i = 0; i < samples.size(); ++i) {
      if (samples[i] != testing::sample_at(k, i)) {
        f.note(f.lost, fmt::format("{} differs at sample {}", p.string(), i));
        break;
      }
    }
    if (samples.size() > samples_of(k)) f.note(f.violations, fmt::format("{} is too long", p.string()));
    return samples.size();
  }

  std::vector<std::pair<std::string, fs::path>> folders_;
};

platform::posix::Child spawn_child(const fs::path& home, std::string_view mode) {
  platform::posix::SpawnSpec spec;
  spec.program = MIRROR_KILL_CHILD;
  spec.args = {home.string(), std::string(mode)};
  spec.env = platform::posix::current_environment();
  auto child = platform::posix::spawn(spec);
  if (!child) throw std::runtime_error(child.error().message);
  return std::move(*child);
}

void kill_after(platform::posix::Child& child, std::chrono::microseconds delay) {
  std::this_thread::sleep_for(delay);
  child.signal_group(SIGKILL);
  child.wait();
}

Stores stores_in(const fs::path& home) {
  const fs::path data = core::paths::app_data_dir_in(home, core::bundle::kDeveloperId);
  return Stores{data / kInFlightDir, data / kCancelledDir};
}

struct Totals {
  std::mutex mu;
  Findings findings;
  uint64_t takes_seen = 0;
  uint64_t adopted = 0;
  uint64_t interrupted_moves = 0;
};

struct TrialResult {
  uint64_t takes = 0;
  uint64_t adopted = 0;
  uint64_t interrupted_moves = 0;
};

uint64_t moves_under_way(const std::map<uint64_t, Before>& takes) {
  uint64_t n = 0;
  for (const auto& [k, b] : takes) n += b.metas > 1 ? 1 : 0;
  return n;
}

// Kills the child once a look finds a take in two stores (a move under way),
// or when it ends or the wait is over first. A random delay alone reaches a
// move only as often as the machine's speed allows.
void kill_inside_a_move(platform::posix::Child& child, const Stores& stores) {
  const Look look(stores);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline && !child.try_wait()) {
    Findings scratch;  // the child is still writing: only the shape counts here
    if (moves_under_way(look.check_as_left(scratch)) > 0) break;
    std::this_thread::sleep_for(100us);
  }
  child.signal_group(SIGKILL);
  child.wait();
}

// Every fourth trial kills inside a move on purpose; the others at random.
bool aims_at_a_move(int trial) { return trial % 4 == 0; }

// Trials spread over a few workers, each trial in its own HOME.
template <class Trial>
void run_trials(int trials, Trial trial, Totals& totals) {
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  const int threads = std::min(8, trials);
  for (int w = 0; w < threads; ++w) {
    workers.emplace_back([&] {
      for (int t = next++; t < trials; t = next++) {
        brindor::testing::TempDir home;
        Findings f;
        const TrialResult r = trial(t, home.path(), f);
        std::lock_guard lock(totals.mu);
        totals.findings.add(f);
        totals.takes_seen += r.takes;
        totals.adopted += r.adopted;
        totals.interrupted_moves += r.interrupted_moves;
      }
    });
  }
  for (auto& w : workers) w.join();
}

// The aimed trials kill inside a move whenever the child's pause between move
// steps lets a look see one; none means that seam broke and those cases went
// untested. A few aimed trials are enough to see one.
constexpr int kTrialsThatReachAMove = 20;

void expect_kills_inside_moves(int trials, const Totals& t) {
  if (trials < kTrialsThatReachAMove) return;
  EXPECT_GT(t.interrupted_moves, 0u) << "no kill landed inside a move";
}

void expect_clean(const Totals& t) {
  EXPECT_EQ(t.findings.lost, 0u) << "lost checkpoints";
  EXPECT_EQ(t.findings.unreadable_metas, 0u) << "unreadable metas";
  EXPECT_EQ(t.findings.violations, 0u);
  for (const auto& n : t.findings.notes) ADD_FAILURE() << n;
  EXPECT_GT(t.takes_seen, 0u);
}

class KillTest : public ::testing::Test {
 protected:
  void SetUp() override { util::log::install({}); }
};

TEST_F(KillTest, ATakeKilledAtAnyMomentIsAdoptedWithEveryCheckpointedSample) {
  const int trials = trials_from_env("BRINDOR_MIRROR_KILL_TRIALS", 200);
  Totals totals;
  run_trials(
      trials,
      [](int t, const fs::path& home, Findings& f) -> TrialResult {
        std::mt19937 rng(uint32_t(1000 + t));
        auto child = spawn_child(home, "record");
        const Stores stores = stores_in(home);
        if (aims_at_a_move(t)) {
          kill_inside_a_move(child, stores);
        } else {
          kill_after(child, std::chrono::microseconds(std::uniform_int_distribution<int>(0, 250'000)(rng)));
        }
        const Look look(stores);
        const auto before = look.check_as_left(f);
        const auto adopted = adopt_crash_leftovers_in(stores);
        look.check_as_left(f);
        look.check_adopted(f, before);
        return {before.size(), adopted.size(), moves_under_way(before)};
      },
      totals);
  expect_clean(totals);
  EXPECT_GT(totals.adopted, 0u);
  expect_kills_inside_moves(trials, totals);
  std::cout << "kill trials: " << trials << ", takes checked: " << totals.takes_seen
            << ", found in flight: " << totals.adopted << ", killed mid-move: " << totals.interrupted_moves << "\n";
}

TEST_F(KillTest, AnAdoptionKilledInTheMiddleOfItsMovesIsFinishedByTheNext) {
  const int trials = trials_from_env("BRINDOR_MIRROR_KILL_MOVE_TRIALS", 100);
  Totals totals;
  run_trials(
      trials,
      [](int t, const fs::path& home, Findings& f) -> TrialResult {
        std::mt19937 rng(uint32_t(5000 + t));
        auto recorder = spawn_child(home, "record");
        kill_after(recorder, std::chrono::microseconds(std::uniform_int_distribution<int>(60'000, 300'000)(rng)));
        const Stores stores = stores_in(home);
        const Look look(stores);
        const auto before = look.check_as_left(f);
        auto adopter = spawn_child(home, "adopt");
        if (aims_at_a_move(t)) {
          kill_inside_a_move(adopter, stores);
        } else {
          kill_after(adopter, std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60'000)(rng)));
        }
        const auto half_way = look.check_as_left(f);  // half-way through its moves, still consistent
        const auto adopted = adopt_crash_leftovers_in(stores);
        look.check_as_left(f);
        look.check_adopted(f, before);
        return {before.size(), adopted.size(), moves_under_way(half_way)};
      },
      totals);
  expect_clean(totals);
  expect_kills_inside_moves(trials, totals);
  std::cout << "adoption kill trials: " << trials << ", takes checked: " << totals.takes_seen
            << ", adoptions killed mid-move: " << totals.interrupted_moves << "\n";
}

}  // namespace
}  // namespace brindor::mirror
