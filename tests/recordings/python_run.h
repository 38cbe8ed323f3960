#pragma once
// Runs python3 -c SCRIPT ARGS... with an argument vector (no shell) and the
// given extra environment, and answers its standard output; throws when it
// cannot start or exits non-zero.
#include <string>
#include <utility>
#include <vector>

namespace brindor::recordings::testing {

std::string run_python(const std::string& script, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env = {});

}  // namespace brindor::recordings::testing
