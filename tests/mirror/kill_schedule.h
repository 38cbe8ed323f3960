#pragma once
// The scripted takes of the process-death tests, shared by the child that
// records them and the test that checks what a SIGKILL left behind.
#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace brindor::mirror::kill {

// What the child does with take k once its audio is in.
enum class Fate { Retain, Discard, Cancel, Abandon };

inline Fate fate_of(uint64_t k) { return static_cast<Fate>(k % 4); }
inline uint16_t channels_of(uint64_t k) { return uint16_t(1 + k % 2); }
inline uint64_t frames_of(uint64_t k) { return 800 * (1 + k % 4); }
inline uint64_t samples_of(uint64_t k) { return frames_of(k) * channels_of(k); }
inline bool cut_in(uint64_t k) { return k % 3 == 0; }
inline std::string id_of(uint64_t k) { return fmt::format("take-{:05}", k); }

inline constexpr uint32_t kRate = 16'000;
inline constexpr uint64_t kCheckpointSamples = 1'000;
inline constexpr uint64_t kPullStep = 700;
inline constexpr uint64_t kMaxTakes = 2'000;

}  // namespace brindor::mirror::kill
