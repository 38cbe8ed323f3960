#pragma once
// A test seam: shorter intervals than the real ones (a checkpoint every 10 s
// of audio, a drain after 2 s without messages, a 10 s flush budget and 2 s
// for the flusher's finish), so that tests stay quick, and a pause between
// the steps of a move, so that process-death tests can land a kill inside
// one. Zero values mean the real behaviour. Mirrors begun afterwards, and
// moves started afterwards, use them.
#include <chrono>
#include <cstdint>

namespace brindor::mirror {

struct MirrorTuning {
  uint64_t checkpoint_every_samples = 0;
  std::chrono::milliseconds idle_wait{0};
  std::chrono::milliseconds flush_budget{0};
  std::chrono::milliseconds finish_send_limit{0};
  std::chrono::microseconds move_step_pause{0};
};

void set_mirror_tuning(MirrorTuning tuning);
MirrorTuning mirror_tuning();

}  // namespace brindor::mirror
