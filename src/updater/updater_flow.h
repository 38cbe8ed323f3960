#pragma once
// The update flow state, registered as managed state at launch.
#include <memory>

namespace brindor::updater::flow {

class UpdaterFlow {
 public:
  static std::shared_ptr<UpdaterFlow> at_launch();
};

}  // namespace brindor::updater::flow
