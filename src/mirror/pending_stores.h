#pragma once
// The take mirror as the failed-clip store sees it: the rescue store's rows,
// the reader claims on the cancelled folder, and the delete of a recording's
// raw audio from every store of the mirror.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "history/pending_groups.h"

namespace brindor::mirror {

class TakeMirrorStores final : public history::pending::MirrorStores {
 public:
  // The application's folders.
  TakeMirrorStores();
  TakeMirrorStores(std::filesystem::path in_flight, std::filesystem::path cancelled);

  std::vector<history::pending::RescuedRecording> list_rescued() override;
  bool is_read(std::string_view recording_id) override;
  std::expected<void, util::IoError> discard(std::string_view recording_id) override;

 private:
  std::filesystem::path in_flight_;
  std::filesystem::path cancelled_;
};

}  // namespace brindor::mirror
