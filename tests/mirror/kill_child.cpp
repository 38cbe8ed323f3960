// A process that records scripted takes through the mirror's writer until it
// is killed:  mirror_kill_child HOME record   |   mirror_kill_child HOME adopt
// "record" runs the takes of kill_schedule.h one after another, each ending as
// its fate says; "adopt" runs the launch adoption and the sweep once.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <thread>

#include "core/bundle.h"
#include "core/paths.h"
#include "kill_schedule.h"
#include "mirror/adoption.h"
#include "mirror/writer.h"
#include "test_signal.h"

namespace brindor::mirror::kill {
namespace {

using namespace std::chrono_literals;

// The capture side of one take: hands the writer the take's signal in steps.
struct Source {
  uint64_t take = 0;
  uint64_t total = 0;
  std::atomic<uint64_t> pos{0};

  void wait_until(uint64_t at) const {
    while (pos.load() < at) std::this_thread::sleep_for(200us);
  }
};

audio::MirrorPull pull_from(std::shared_ptr<Source> source) {
  return [source](std::vector<float>& out) -> std::optional<uint64_t> {
    const uint64_t start = source->pos.load();
    if (start >= source->total) return std::nullopt;
    const uint64_t n = std::min(kPullStep, source->total - start);
    for (uint64_t i = 0; i < n; ++i) out.push_back(testing::sample_at(source->take, start + i));
    source->pos.store(start + n);
    return start;
  };
}

int record() {
  std::deque<Mirror> abandoned;
  for (uint64_t k = 0; k < kMaxTakes; ++k) {
    auto source = std::make_shared<Source>();
    source->take = k;
    source->total = samples_of(k);
    auto begun = Mirror::begin(StoreLayout::for_recording(id_of(k)), "Sim Microphone", kRate, channels_of(k),
                               pull_from(source));
    if (!begun) return 3;
    auto& [mirror, sink] = *begun;
    if (cut_in(k)) {
      source->wait_until(source->total / 2);
      (void)send_bounded(sink, Msg{Msg::Boundary{source->total / 2}}, 5s);
    }
    source->wait_until(source->total);
    sink.reset();
    switch (fate_of(k)) {
      case Fate::Retain: (void)std::move(mirror).finish({}, Disposition::Stopped).retain(); break;
      case Fate::Discard: (void)std::move(mirror).finish({}, Disposition::Stopped).discard(); break;
      case Fate::Cancel: {
        Finished dropped = std::move(mirror).finish({}, Disposition::Cancelled);
        (void)std::move(dropped).wait();
        break;
      }
      case Fate::Abandon:
        abandoned.push_back(std::move(mirror));
        if (abandoned.size() > 16) abandoned.pop_front();
        break;
    }
  }
  return 0;
}

}  // namespace
}  // namespace brindor::mirror::kill

int main(int argc, char** argv) {
  using namespace brindor;
  using namespace std::chrono_literals;
  if (argc != 3) return 2;
  ::setenv("HOME", argv[1], 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_STATE_HOME");
  core::paths::init(std::string(core::bundle::kDeveloperId));
  mirror::set_mirror_tuning({.checkpoint_every_samples = mirror::kill::kCheckpointSamples,
                             .idle_wait = 1ms,
                             .move_step_pause = 3ms});
  const std::string_view mode = argv[2];
  if (mode == "record") return mirror::kill::record();
  if (mode == "adopt") {
    mirror::adopt_crash_leftovers();
    mirror::sweep_cancelled();
    return 0;
  }
  return 2;
}
