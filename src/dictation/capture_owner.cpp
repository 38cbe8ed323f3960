/*
 * Tracks which part of the program holds the microphone in one process-wide atomic: claim() moves
 * it from Free to an owner, and the lease's destructor moves it back. A lease that must outlast
 * its scope waits in a single mutex-guarded slot until its owner takes it out.
 */
#include "dictation/capture_owner.h"

#include <mutex>

namespace brindor::dictation::capture_owner {

std::atomic<uint8_t> MIC{static_cast<uint8_t>(Owner::Free)};

Owner current() { return static_cast<Owner>(MIC.load()); }

std::string_view owner_name(Owner owner) {
  switch (owner) {
    case Owner::Free: return "";
    case Owner::Dictation: return "Dictation";
    case Owner::Calibration: return "Calibration";
    case Owner::Feedback: return "Feedback";
    case Owner::MicTest: return "MicTest";
    case Owner::Recording: return "Recording";
  }
  return "";
}

Lease::~Lease() {
  if (owner_ == Owner::Free) return;
  auto mine = static_cast<uint8_t>(owner_);
  // Frees the microphone only if it still carries this lease's owner, so another owner's claim is
  // left alone.
  MIC.compare_exchange_strong(mine, static_cast<uint8_t>(Owner::Free));
}

std::optional<Lease> claim(Owner owner) {
  auto expected = static_cast<uint8_t>(Owner::Free);
  // Fails for any current holder, including the same owner claiming twice.
  if (!MIC.compare_exchange_strong(expected, static_cast<uint8_t>(owner))) return std::nullopt;
  return std::optional<Lease>(std::in_place, owner);
}

namespace {

struct ParkingSlot {
  std::mutex mu;
  std::optional<Lease> lease;
};

ParkingSlot& parking() {
  static ParkingSlot slot;
  return slot;
}

}  // namespace

void park(Lease lease) {
  auto& slot = parking();
  std::lock_guard lock(slot.mu);
  // Disarms a parked lease of the same owner; otherwise the reset below would free the microphone
  // while the new lease still stands for it.
  if (slot.lease && slot.lease->owner_ == lease.owner_) slot.lease->owner_ = Owner::Free;
  slot.lease.reset();
  slot.lease.emplace(std::move(lease));
}

std::optional<Lease> unpark(Owner owner) {
  auto& slot = parking();
  std::lock_guard lock(slot.mu);
  // A request by another owner leaves the parked lease in place.
  if (!slot.lease || slot.lease->owner() != owner) return std::nullopt;
  std::optional<Lease> out(std::in_place, std::move(*slot.lease));
  slot.lease.reset();
  return out;
}

std::function<bool()> dictation_idle_probe(std::function<bool()> app_set,
                                           std::weak_ptr<const core::state::AppState> recorder) {
  return [app_set = std::move(app_set), recorder = std::move(recorder)] {
    if (!app_set()) return false;
    // The probe does not keep the recorder alive; once it is gone the answer is false, not idle.
    auto state = recorder.lock();
    return state && state->is_idle();
  };
}

}  // namespace brindor::dictation::capture_owner
