#pragma once
// The clip pipeline's guard over one stopped take's mirror. The pipeline sets
// `released` once the clip's audio no longer depends on the mirror and `keep`
// when a segment of the recording is stored nowhere else; the work happens
// when the guard is dropped, on a blocking worker, without being waited for:
//
//   keep, or not released  -> Retain: the pair is kept as failed in the rescue store
//   released and not keep  -> Release: the pair is deleted
//
// and then the recovery stores are swept.
#include <functional>
#include <memory>
#include <string_view>

#include "mirror/finished.h"

namespace brindor::mirror {

enum class MirrorFate { Release, Retain };
std::string_view mirror_fate_name(MirrorFate fate);  // "Release", "Retain"
MirrorFate fate_of(bool released, bool keep);

// What the cleanup needs of the application.
class CleanupHost {
 public:
  virtual ~CleanupHost() = default;
  // Runs the task on the async runtime's pool for blocking work.
  virtual void spawn_blocking(std::function<void()> task) = 0;
  // The sweep of every recovery store (it begins with the cancelled-store sweep).
  virtual void sweep_recovery_stores() = 0;
};

struct MirrorCleanup {
  std::shared_ptr<CleanupHost> app;  // none: a thread of its own, and only the cancelled-store sweep
  std::unique_ptr<Finished> finished;
  bool released = false;
  bool keep = false;

  MirrorCleanup() = default;
  MirrorCleanup(MirrorCleanup&&) = default;
  MirrorCleanup& operator=(MirrorCleanup&&) = delete;
  ~MirrorCleanup();
};

}  // namespace brindor::mirror
