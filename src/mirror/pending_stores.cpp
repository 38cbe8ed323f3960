/*
 * Adapts the mirror's folder functions to the failed-clip store's interface, holding two paths and
 * no other state. Listing and reader checks start from the cancelled folder, while a discard
 * builds its layout from both paths.
 */
#include "mirror/pending_stores.h"

#include "mirror/movers.h"
#include "mirror/readers.h"
#include "mirror/store_layout.h"

namespace brindor::mirror {

TakeMirrorStores::TakeMirrorStores() : TakeMirrorStores(in_flight_dir(), cancelled_dir()) {}

TakeMirrorStores::TakeMirrorStores(std::filesystem::path in_flight, std::filesystem::path cancelled)
    : in_flight_(std::move(in_flight)), cancelled_(std::move(cancelled)) {}

std::vector<history::pending::RescuedRecording> TakeMirrorStores::list_rescued() {
  return list_rescued_in(cancelled_);
}

bool TakeMirrorStores::is_read(std::string_view recording_id) { return is_read_in(cancelled_, recording_id); }

std::expected<void, util::IoError> TakeMirrorStores::discard(std::string_view recording_id) {
  // The value of a successful delete is dropped, so the caller learns just whether it failed.
  auto removed = delete_everywhere(StoreLayout::in_dirs(std::string(recording_id), in_flight_, cancelled_));
  if (!removed) return std::unexpected(removed.error());
  return {};
}

}  // namespace brindor::mirror
