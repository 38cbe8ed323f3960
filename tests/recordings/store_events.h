#pragma once
// The meeting events the store emits in this test process: one shell, built
// once, whose handle the events' APP slot holds for the whole run.
#include <string>
#include <vector>

namespace brindor::recordings::testing {

// "name payload" of each event emitted since the last call.
std::vector<std::string> take_store_events();

}  // namespace brindor::recordings::testing
