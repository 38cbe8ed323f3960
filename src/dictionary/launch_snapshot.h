#pragma once
// The launch check of vocab.json, run before the recogniser first reads it:
// a file that matches the database is left alone, a missing or stale one is
// rendered again, and one edited by hand while the program was closed is
// merged into the database and then rendered.
#include <string>

#include "dictionary/snapshot_merge.h"

namespace brindor::dictionary {

struct LaunchSnapshot {
  enum class Kind { Current, Missing, Stale, Merged };
  Kind kind = Kind::Current;
  snapshot::MergeCounts merged;  // Merged only

  // "current", "missing, rendered", "stale, rendered" or "edited elsewhere, merged ... rendered".
  std::string summary() const;
  bool operator==(const LaunchSnapshot&) const = default;
};

}  // namespace brindor::dictionary
