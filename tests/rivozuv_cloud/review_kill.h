#pragma once
// The queue of the review kill test, shared by the child and the test.
#include <string>

#include <fmt/format.h>

namespace brindor::rivozuv_cloud::review_kill {

inline constexpr int kCandidates = 500;
inline std::string heard_of(int i) { return fmt::format("heard{:03}", i); }
inline std::string meant_of(int i) { return fmt::format("Meant{:03}", i); }
inline bool accepted(const std::string& heard) { return (heard.back() - '0') % 2 == 0; }

}  // namespace brindor::rivozuv_cloud::review_kill
