#pragma once
// The view tree's stand-in: keeps the nodes as values and counts what was
// done to them, so tests read frames, texts and opacities at any moment.
// Reduce motion answers what the test set.
#include <map>

#include "platform/surface_view.h"

namespace brindor::platform::sim {

class SimSurfaceView final : public SurfaceView {
 public:
  void clear() override;
  void show(const Chrome& chrome) override;
  NodeId add(ViewNode node) override;
  void set_text(NodeId node, Para para) override;
  void set_frame(NodeId node, ViewRect frame) override;
  void set_fill_width(NodeId node, double width) override;
  void set_opacity(NodeId node, double opacity) override;
  void set_accessible(const std::string& label, std::optional<int> announce) override;
  bool reduce_motion() override { return reduce_motion_; }
  void set_origin(double x, double y) override { origin_ = {x, y, 0, 0}; }

  void set_reduce_motion(bool on) { reduce_motion_ = on; }
  const std::vector<ViewNode>& nodes() const { return nodes_; }
  // The first node of that name; nullptr when none.
  const ViewNode* find(std::string_view name) const;
  const std::optional<Chrome>& chrome() const { return chrome_; }
  const std::string& accessible_label() const { return label_; }
  const std::vector<std::pair<std::string, int>>& announcements() const { return announcements_; }
  // set_text calls per node name since the last clear.
  size_t text_changes(std::string_view name) const;
  size_t clears() const { return clears_; }
  // The panel's origin in the window (width and height unused).
  const ViewRect& origin() const { return origin_; }

 private:
  std::vector<ViewNode> nodes_;
  std::optional<Chrome> chrome_;
  std::string label_;
  std::vector<std::pair<std::string, int>> announcements_;
  std::map<std::string, size_t, std::less<>> text_changes_;
  size_t clears_ = 0;
  ViewRect origin_;
  bool reduce_motion_ = false;
};

// Every window gets a recording view.
class SimSurfaceViews final : public SurfaceViews {
 public:
  std::unique_ptr<SurfaceView> over_window(void*) override { return std::make_unique<SimSurfaceView>(); }
};

}  // namespace brindor::platform::sim
