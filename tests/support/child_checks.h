#pragma once
// The checks of a test body that runs in a child process of its own (for
// state fixed once per process): each one that fails is printed to standard
// error, which the parent shows beside the child's exit status.
//
//   ChildChecks check;
//   check(reply == "null", "the reply");
//   std::exit(check.exit_code());
#include <iostream>
#include <string_view>

namespace brindor::testing {

class ChildChecks {
 public:
  bool operator()(bool holds, std::string_view what) {
    if (!holds) {
      std::cerr << "failed: " << what << std::endl;
      ok_ = false;
    }
    return holds;
  }
  bool ok() const { return ok_; }
  int exit_code() const { return ok_ ? 0 : 1; }

 private:
  bool ok_ = true;
};

}  // namespace brindor::testing
