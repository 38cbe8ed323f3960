#pragma once
// The launch's pass over the outbox: stale working files swept, entries past
// ninety days removed, and every other entry sent again, one after the
// other. Entries that may pass later stay for the next launch; refusals for
// good are removed; a refused attachment is dropped and the report sent again
// without it in the same pass. Entries another sender has marked are skipped.
// Blocks (the sends): run it on a blocking worker.
//
// at_launch is spawned once on the blocking pool by the launch; retry_in_with is the pass over a given
// outbox. Since marked entries are skipped, the crash command marks its entries with the outbox's InFlight as
// well as its own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "report_intake/protocol.h"
#include "report_intake/send.h"
#include "report_intake/submission.h"

namespace brindor::report_intake::resend {

struct Counts {
  size_t sent = 0;
  size_t kept = 0;
  size_t removed = 0;
  bool operator==(const Counts&) const = default;
};

// One send of a frozen entry.
using SendEntry = std::function<protocol::Outcome(const submission::Submission& record,
                                                  const std::filesystem::path& entry)>;

// The pass over `entries`, oldest first; `now` in Unix seconds.
Counts retry_in_with(const std::vector<std::filesystem::path>& entries, uint64_t now, const SendEntry& send,
                     const FailureRecorder& record);

// The whole launch pass over services.reports, logging its lines;
// `description_name` is this run's description file, which the sweep keeps.
void at_launch(const SendServices& services, std::string_view description_name);

}  // namespace brindor::report_intake::resend
