#include "updater/updater_flow.h"

namespace brindor::updater::flow {

std::shared_ptr<UpdaterFlow> UpdaterFlow::at_launch() { return std::make_shared<UpdaterFlow>(); }

}  // namespace brindor::updater::flow
