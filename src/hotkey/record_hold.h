#pragma once
// Recorder holds: while a page's hotkey field records a new hotkey, its
// window holds, and the emit worker drops presses that would start a take.
// Thread-safe; callers hold the lock only to insert, remove or count.
#include <cstddef>
#include <mutex>
#include <set>
#include <string>

#include "shell/window.h"

namespace brindor::hotkey::record_hold {

class Holds {
 public:
  void set(const std::string& label, bool on);
  size_t count() const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> labels_;
};

// A destroyed window loses its hold.
void on_window_event(Holds& holds, const std::string& label, const shell::WindowEvent& event);

}  // namespace brindor::hotkey::record_hold
