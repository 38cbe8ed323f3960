#include "dictation/capture_owner.h"

namespace brindor::capture_owner {

std::atomic<uint8_t> MIC{static_cast<uint8_t>(Owner::Free)};

Owner current() { return static_cast<Owner>(MIC.load()); }

Lease::~Lease() {
  if (owner_ == Owner::Free) return;
  auto mine = static_cast<uint8_t>(owner_);
  MIC.compare_exchange_strong(mine, static_cast<uint8_t>(Owner::Free));
}

std::optional<Lease> claim(Owner owner) {
  auto expected = static_cast<uint8_t>(Owner::Free);
  if (!MIC.compare_exchange_strong(expected, static_cast<uint8_t>(owner))) return std::nullopt;
  return std::optional<Lease>(std::in_place, owner);
}

}  // namespace brindor::capture_owner
