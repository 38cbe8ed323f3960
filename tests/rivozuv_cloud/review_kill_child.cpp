// Reviews the queue of the data folder given, ten candidates at a time (the
// even ones accepted, the odd ones declined), until the queue is gone. The
// kill test stops it with SIGKILL at random moments.
#include <cstdio>

#include "dictionary/route.h"
#include "review_kill.h"
#include "rivozuv_cloud/review.h"
#include "rivozuv_cloud/suggestions.h"

using namespace brindor;
using namespace brindor::rivozuv_cloud;

namespace {

class NoStats final : public review::ReviewStats {
 public:
  void record_rivozuv_counts(std::vector<Count>, std::optional<std::string>) override {}
  void vocabulary_counts(uint32_t, uint32_t) override {}
  void run_event(const review::RunEvent&) override {}
  void profile_present(bool) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path data = argv[1];
  dictionary::route::Route route;
  dictionary::route::open_at_launch(route, data, [] { return int64_t{1'772'366'400'000}; });
  if (!route.database()) return 3;
  NoStats stats;
  const review::ReviewEnv env{data, route, stats, [] { return std::expected<void, std::string>{}; }, "2026-03-01"};
  while (auto doc = read_vocab_suggestions(data)) {
    std::vector<review::SuggestionRef> even, odd;
    const auto& candidates = (*doc)["candidates"];
    for (size_t i = 0; i < candidates.size() && i < 10; ++i) {
      auto pair = suggestion_heard_meant(candidates[i]);
      if (!pair) return 4;
      (review_kill::accepted(pair->first) ? even : odd).push_back({pair->first, pair->second});
    }
    if (!review::resolve_rivozuv_suggestions(env, even, true)) return 5;
    if (!review::resolve_rivozuv_suggestions(env, odd, false)) return 6;
  }
  std::puts("done");
  return 0;
}
