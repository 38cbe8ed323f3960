#pragma once
// Which feature owns the microphone, process-wide: one atomic owner code.
// A claim is a compare-and-swap from free; the Lease it answers frees the
// owner when dropped, but only while its own code is still there.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/state.h"

namespace brindor::dictation::capture_owner {

// The codes are fixed (4 is not used): other parts read the byte.
enum class Owner : uint8_t { Free = 0, Dictation = 1, Calibration = 2, Feedback = 3, MicTest = 5, Recording = 6 };

extern std::atomic<uint8_t> MIC;

Owner current();

// "Dictation", "Calibration", "Feedback", "MicTest", "Recording"; "" for Free.
// Refusals name the holder with it ("the microphone is held by {}").
std::string_view owner_name(Owner owner);

class Lease {
 public:
  explicit Lease(Owner owner) : owner_(owner) {}
  Lease(Lease&& other) noexcept : owner_(other.owner_) { other.owner_ = Owner::Free; }
  Lease& operator=(Lease&&) = delete;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();

  Owner owner() const { return owner_; }

 private:
  friend void park(Lease lease);
  Owner owner_;
};

// Nothing when another owner holds the microphone.
std::optional<Lease> claim(Owner owner);

// The parking slot: the lease of a capture that one command starts and a
// later command ends waits here. Parking drops a lease parked before; one of
// the same owner is forgotten instead, as dropping it would free the new claim.
void park(Lease lease);
// The parked lease when it is `owner`'s; a lease of another owner stays parked.
std::optional<Lease> unpark(Owner owner);

// The meeting recorder's question whether dictation is idle: false while the
// application handle is not set yet (`app_set`) or the recorder listens or
// transcribes. It takes no claim and changes nothing.
std::function<bool()> dictation_idle_probe(std::function<bool()> app_set, std::weak_ptr<const core::state::AppState> recorder);

}  // namespace brindor::dictation::capture_owner
