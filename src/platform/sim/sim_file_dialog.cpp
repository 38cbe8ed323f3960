/*
 * Answers open and save panels at once with the same standing answer. Both turn their request into
 * a common entry and pass it to record(), which logs it and reads the answer under one lock.
 */
#include "platform/sim/sim_file_dialog.h"

namespace brindor::platform::sim {

void SimFileDialog::script(PanelAnswer answer) {
  std::lock_guard lock(mu_);
  answer_ = std::move(answer);
}

std::vector<SimFileDialog::Asked> SimFileDialog::asked() const {
  std::lock_guard lock(mu_);
  return asked_;
}

PanelAnswer SimFileDialog::record(Asked asked) {
  std::lock_guard lock(mu_);
  asked_.push_back(std::move(asked));
  return answer_;
}

PanelAnswer SimFileDialog::open(const OpenPanelRequest& request) {
  // The empty braces stand in file_name's place; the fields are filled by position.
  return record({Asked::Kind::Open, request.directory, {}, request.filter, request.parent_label});
}

PanelAnswer SimFileDialog::save(const SavePanelRequest& request) {
  return record({Asked::Kind::Save, request.directory, request.file_name, request.filter, request.parent_label});
}

}  // namespace brindor::platform::sim
