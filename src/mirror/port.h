#pragma once
// The take mirror behind the audio thread's seam (audio/mirror_port.h).
//
//   auto spec = mirror::StoreLayout::for_recording(session_id);
//   auto handle = audio->start_async(level, silent, mirror::mirror_start(spec));
//   ...
//   auto out = audio->stop();
//   std::unique_ptr<mirror::Finished> finished = mirror::Finished::from(std::move(out->mirror));
//
// A stop finishes the mirror as Stopped (the Finished comes back in
// CaptureOutput::mirror); a cancel finishes it as Cancelled and drops it, so
// the writer lands the pair in the cancelled store on its own.
#include <memory>

#include "audio/mirror_port.h"
#include "mirror/store_layout.h"
#include "util/time.h"

namespace brindor::mirror {

// The MirrorStart the pipeline hands to AudioController::start_async. The
// clock stamps the meta (started_at, retained_at); it must outlive the take.
std::shared_ptr<audio::MirrorStart> mirror_start(StoreLayout spec, const util::Clock& clock = util::system_clock());

}  // namespace brindor::mirror
