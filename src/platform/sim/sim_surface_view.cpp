/*
 * Records view calls as plain data. A node's id is its index in the vector, and the setters write
 * straight through that id to the stored value. Clearing empties the vector, so ids start again
 * from 0 and one kept from before can name a different node.
 */
#include "platform/sim/sim_surface_view.h"

#include "util/fatal.h"

namespace brindor::platform::sim {

namespace {

ViewNode& at(std::vector<ViewNode>& nodes, SurfaceView::NodeId node) {
  if (node >= nodes.size()) util::fatal("sim surface view: no such node");
  return nodes[node];
}

}  // namespace

// The label, announcements, origin and reduce-motion setting outlive a clear.
void SimSurfaceView::clear() {
  nodes_.clear();
  chrome_.reset();
  text_changes_.clear();
  ++clears_;
}

void SimSurfaceView::show(const Chrome& chrome) { chrome_ = chrome; }

SurfaceView::NodeId SimSurfaceView::add(ViewNode node) {
  nodes_.push_back(std::move(node));
  return nodes_.size() - 1;
}

void SimSurfaceView::set_text(NodeId node, Para para) {
  ViewNode& n = at(nodes_, node);
  n.para = std::move(para);
  // Counted by name, not id: nodes that share a name share one count.
  ++text_changes_[n.name];
}

void SimSurfaceView::set_frame(NodeId node, ViewRect frame) { at(nodes_, node).frame = frame; }
void SimSurfaceView::set_fill_width(NodeId node, double width) { at(nodes_, node).fill_width = width; }
void SimSurfaceView::set_opacity(NodeId node, double opacity) { at(nodes_, node).opacity = opacity; }

void SimSurfaceView::set_accessible(const std::string& label, std::optional<int> announce) {
  label_ = label;
  // The label changes on every call, but only a call with a value adds an announcement.
  if (announce) announcements_.emplace_back(label, *announce);
}

const ViewNode* SimSurfaceView::find(std::string_view name) const {
  for (const ViewNode& node : nodes_) {
    if (node.name == name) return &node;
  }
  return nullptr;
}

size_t SimSurfaceView::text_changes(std::string_view name) const {
  auto it = text_changes_.find(name);
  return it == text_changes_.end() ? 0 : it->second;
}

}  // namespace brindor::platform::sim
