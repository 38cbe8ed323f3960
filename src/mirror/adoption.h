#pragma once
// Two passes that put the stores back in order.
//
// The launch adoption (once per launch, before the recovery stores are
// swept) finishes every move a crash interrupted, completes deletes the user
// asked for, keeps every take found still in flight in the cancelled store as
// "crashed", and moves failed takes out of the cancelled store into the
// rescue store. It answers the ids of the takes found in flight.
//
// The cancelled-store sweep (at launch, after each cancel and each finished
// clip) expires cancelled takes 30 days after the later of their retained_at
// and the store's retention floor, finishes deferred deletes and removes
// orphans; it never touches a take that a mover or a reader holds.
#include <cstdint>
#include <string>
#include <vector>

#include "mirror/store_layout.h"
#include "shell/app.h"
#include "util/time.h"

namespace brindor::mirror {

struct Stores {
  fs::path in_flight;
  fs::path cancelled;  // the rescue store derives from it

  static Stores app();  // the application's stores
};

std::vector<std::string> adopt_crash_leftovers(const util::Clock& clock = util::system_clock());
std::vector<std::string> adopt_crash_leftovers_in(const Stores& stores,
                                                  const util::Clock& clock = util::system_clock());

// The archive retention setting decides whether anything expires; reads it from the settings.
uint64_t sweep_cancelled(const util::Clock& clock = util::system_clock());
uint64_t sweep_cancelled_in(const Stores& stores, bool retention_forever,
                            const util::Clock& clock = util::system_clock());

inline constexpr std::string_view kLeftoversEvent = "long_recording_leftovers";
// Emits kLeftoversEvent with the ids (a JSON array of strings) when there are any.
void announce_leftovers(const shell::AppHandle& app, const std::vector<std::string>& recording_ids);

}  // namespace brindor::mirror
