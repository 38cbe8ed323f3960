#pragma once
// The pure parts of cuts and pause probes: the quietest window of a stretch
// of audio, ranges of a run list, and where a cut may fall.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brindor::audio {

using Runs = std::vector<std::vector<float>>;  // interleaved runs, taken as one sequence

struct QuietWindow {
  std::optional<float> level;  // RMS of the quietest window; nothing when no window fits
  uint64_t offset = 0;         // its middle frame, from the first frame given (the end when none fits)
};

// The quietest window_ms window of interleaved samples, on a 10 ms grid plus
// the last possible window; among equal energies the latest wins.
QuietWindow quietest_window(std::span<const float> samples, uint64_t channels, uint64_t rate, uint64_t window_ms);

// Samples at positions [from, to) of the runs taken as one sequence.
std::vector<float> copy_range(const Runs& runs, uint64_t from, uint64_t to);

// Frames between instants that are whole sample periods both at `rate` and at
// 16 kHz: rate / gcd(rate, 16000), at least 1.
uint64_t cut_step(uint64_t rate);

struct RunSplit {
  Runs head;
  Runs tail;
  uint64_t head_samples = 0;
  uint64_t tail_samples = 0;
};

// Splits at sample position `cut`; only the run holding the cut is copied.
RunSplit split_runs(Runs runs, uint64_t cut);

// Root mean square over all samples, summed in 64-bit float; 0 when empty.
float rms_of(std::span<const float> samples);

}  // namespace brindor::audio
