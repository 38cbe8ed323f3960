/*
 * Turns bookmark requests into replies. Each function tests the gate before it touches anything
 * else, so a closed gate's error wins over any other. A press goes to the live machine, while
 * adding, changing and deleting work on a store opened for that one call.
 */
#include "recordings/commands/bookmarks.h"

#include "recordings/bookmarks/bookmarks.h"
#include "recordings/bookmarks_live/bookmarks_live.h"
#include "recordings/store/store.h"

namespace brindor::recordings::commands {

Answer bookmark_press(const Meetings& m) {
  if (auto open = gate_of(m); !open) return refused(open.error());
  // A press function set in Meetings replaces the live machine's own; both give the same result
  // type, so the reply is built one way.
  auto pressed = m.press ? m.press() : bookmarks_live::on_press();
  if (!pressed) return refused(pressed.error());
  util::OrderedJson reply = util::OrderedJson::object();
  reply["kind"] = bookmarks_live::word_of(pressed->kind);
  reply["bookmark_id"] = pressed->bookmark_id;
  return reply;
}

Answer bookmark_add(const Meetings& m, const std::string& id, uint64_t at_ms) {
  if (auto open = gate_of(m); !open) return refused(open.error());
  return answer(bookmarks::add_at(store::Store::open(), id, at_ms));
}

Answer bookmark_set_span(const Meetings& m, const std::string& id, const std::string& bookmark_id,
                         std::optional<uint64_t> start_ms, std::optional<uint64_t> end_ms) {
  if (auto open = gate_of(m); !open) return refused(open.error());
  return answer(bookmarks::set_span_in(store::Store::open(), id, bookmark_id, start_ms, end_ms));
}

Answer bookmark_delete(const Meetings& m, const std::string& id, const std::string& bookmark_id) {
  if (auto open = gate_of(m); !open) return refused(open.error());
  // A delete has no record to return, so success is a JSON null.
  return answer_null(bookmarks::delete_in(store::Store::open(), id, bookmark_id));
}

Answer bookmark_write(const Meetings& m) {
  if (auto open = gate_of(m); !open) return refused(open.error());
  // Even with the gate open this ends in an error, so callers must expect a refusal every time.
  return refused(RecError(model::ErrorCode::NotEnabled, std::string(kHeadlinePass)));
}

}  // namespace brindor::recordings::commands
