#pragma once
// The read-change-write updates of one recording's records; the operations
// themselves are Store's (store.h). What they share with the library.
#include <cstdint>
#include <string>

#include "recordings/model/manifest.h"
#include "recordings/model/transcript.h"

namespace brindor::recordings::store {

// "seg_" and the position from 1, zero-padded to at least six digits.
std::string merged_segment_id(size_t position);

// The source kind and each stream's id and origin, in order: fixed at creation.
bool same_routing_facts(const model::Manifest& a, const model::Manifest& b);

model::TranscriptState manifest_state_of(model::TranscriptFileState state);

}  // namespace brindor::recordings::store
