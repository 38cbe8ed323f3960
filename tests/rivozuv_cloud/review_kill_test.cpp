// A child reviews a 500-candidate queue in a loop and is killed with SIGKILL
// at random moments: the queue file is always whole, and every starting
// candidate is in the queue, the declined list or the dictionary.
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <set>
#include <thread>

#include "dictionary/route.h"
#include "platform/posix/process.h"
#include "review_kill.h"
#include "rivozuv_cloud/review.h"
#include "rivozuv_cloud/suggestions.h"
#include "rivozuv_cloud/user_vocab.h"
#include "support/temp_home.h"
#include "util/read_file.h"

namespace brindor::rivozuv_cloud {
namespace {

namespace fs = std::filesystem;
using util::Json;

// Returns void because ASSERT_TRUE can't be used in a function that returns a value.
void write_queue(const fs::path& data) {
  Json candidates = Json::array();
  for (int i = 0; i < review_kill::kCandidates; ++i) {
    candidates.push_back(Json{{"heard", review_kill::heard_of(i)}, {"meant", review_kill::meant_of(i)}});
  }
  ASSERT_TRUE(write_vocab_suggestions_doc(Json{{"candidates", candidates}}, data));
}

// Every starting candidate is somewhere; answers how many are still queued.
size_t check_left(const fs::path& data, int trial) {
  // A missing file means that the queue was finished and is no error. A file that exists but can't
  // be read is one, so the two must be told apart before reading.
  const bool queued_file = fs::exists(data / kSuggestionsFile);
  std::set<std::string> queued;
  if (queued_file) {
    auto doc = read_vocab_suggestions(data);
    EXPECT_TRUE(doc && (*doc)["candidates"].is_array()) << "trial " << trial << ": the queue is not whole";
    if (!doc) return 0;
    for (const auto& c : (*doc)["candidates"]) queued.insert(c["heard"].get<std::string>());
  }
  std::set<std::string> declined;
  for (const auto& [heard, meant] : review::dismissed_pairs(data)) declined.insert(heard);
  dictionary::route::Route route;
  dictionary::route::open_at_launch(route, data, [] { return int64_t{1'772'366'400'000}; });
  std::set<std::string> accepted;
  for (const auto& [heard, meant] : get_user_replacements(route)) accepted.insert(heard);
  for (int i = 0; i < review_kill::kCandidates; ++i) {
    const auto heard = review_kill::heard_of(i);
    // One place is enough, and being in two is allowed: a kill may fall between saving a decision
    // and shrinking the queue.
    EXPECT_TRUE(queued.contains(heard) || declined.contains(heard) || accepted.contains(heard))
        << "trial " << trial << ": " << heard << " is lost";
  }
  return queued.size();
}

// Each trial goes on from what the last kill left; the queue is refilled once it is gone.
TEST(ReviewKill, AKillLeavesTheWholeQueueOrItsRest) {
  brindor::testing::TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  write_queue(data);
  // The fixed seed repeats the delays, though where in its work the child is hit still depends on
  // the machine.
  std::mt19937 rng(7);
  int finished = 0;
  for (int trial = 0; trial < 200; ++trial) {
    platform::posix::SpawnSpec spec;
    spec.program = REVIEW_KILL_CHILD;
    spec.args = {data.string()};
    spec.env = platform::posix::current_environment();
    auto child = platform::posix::spawn(spec);
    ASSERT_TRUE(child) << child.error().message;
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60'000)(rng)));
    child->signal_group(SIGKILL);
    // The child must be gone before the check, or it could still write while the files are read.
    child->wait();
    if (check_left(data, trial) == 0) {
      ++finished;
      write_queue(data);
    }
    // Failures inside check_left don't end this loop by themselves.
    if (::testing::Test::HasFailure()) break;
  }
  RecordProperty("finished_queues", finished);
}

}  // namespace
}  // namespace brindor::rivozuv_cloud
