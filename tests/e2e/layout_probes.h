// Scripts the real-window tests run in a page to read its layout, and the
// checks they share.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "util/json.h"

namespace brindor::shell::gtk::testing {

// For every shown control of type arguments[1] under arguments[0]: the
// horizontal distance to the nearest text on its line (negative when they
// overlap) and that text.
inline constexpr const char* kControlGaps = R"js(
  const [scope, kind] = arguments;
  const root = document.querySelector(scope);
  if (!root) return null;
  const texts = [];
  const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    if (!n.textContent.trim() || n.parentElement.closest('select, option')) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    for (const b of range.getClientRects()) if (b.width > 0) texts.push({b, text: n.textContent.trim()});
  }
  return [...root.querySelectorAll(`input[type=${kind}]`)].filter((c) => c.getClientRects().length > 0).map((c) => {
    const own = c.getBoundingClientRect();
    let gap = null, next = '';
    for (const {b, text} of texts) {
      if (b.bottom <= own.top || b.top >= own.bottom) continue;
      const d = Math.max(b.left - own.right, own.left - b.right);
      if (gap === null || d < gap) { gap = d; next = text; }
    }
    return {gap, next};
  });
)js";

// The rectangles of the shown elements matching arguments[0], in page order.
inline constexpr const char* kBoxes = R"js(
  return [...document.querySelectorAll(arguments[0])].filter((e) => e.getClientRects().length > 0).map((e) => {
    const b = e.getBoundingClientRect();
    return {text: e.textContent.trim(), left: b.left, right: b.right, top: b.top, bottom: b.bottom};
  });
)js";

// Expects every control of `gaps` (kControlGaps) at least 4 px from the nearest text on its line.
inline void expect_apart(const util::Json& gaps, const std::string& where) {
  ASSERT_TRUE(gaps.is_array() && !gaps.empty()) << where << ": " << gaps.dump();
  for (const auto& g : gaps) {
    ASSERT_TRUE(g["gap"].is_number()) << where << ": a control with no text on its line; " << gaps.dump();
    EXPECT_GE(g["gap"].get<double>(), 4.0) << where << ": a control touches \"" << g["next"].get<std::string>() << "\"; "
                                           << gaps.dump();
  }
}

}  // namespace brindor::shell::gtk::testing
