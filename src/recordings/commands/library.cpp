/*
 * Answers the library's requests from a store opened anew for each call. Every function passes one
 * of the two gates first and returns the first error it meets as the refusal. Most then only
 * convert the store's result to JSON, but deleting and restoring also inform the transcription
 * engine, and only after the store has succeeded.
 */
#include "recordings/commands/library.h"

#include "recordings/model/transcript_writer.h"
#include "recordings/dev_samples/dev_samples.h"
#include "recordings/store/store.h"

namespace brindor::recordings::commands {

namespace {

// An error replaces the whole list. No rows give an empty array, not null, so callers can always
// iterate over a successful reply.
template <class T>
Answer answer_list(const std::expected<std::vector<T>, RecError>& rows) {
  if (!rows) return refused(rows.error());
  auto out = util::OrderedJson::array();
  for (const auto& row : *rows) out.push_back(model::to_ordered_json(row));
  return out;
}

// Takes the gate's result rather than testing it, so each caller picks its gate. A closed gate's
// error comes before NotBuilt.
Answer not_built(const std::expected<void, RecError>& gate, std::string_view detail) {
  if (!gate) return refused(gate.error());
  return refused(RecError(model::ErrorCode::NotBuilt, std::string(detail)));
}

}  // namespace

Answer list(const Meetings& m) {
  if (auto open = gate_of(m); !open) return refused(open.error());
  return answer_list(store::Store::open().list());
}

Answer trash_list(const Meetings& m) {
  if (auto open = gate_of(m); !open) return refused(open.error());
  // The store returns a plain list here, so it is wrapped as a success to fit answer_list.
  return answer_list(std::expected<std::vector<model::TrashedRecording>, RecError>(store::Store::open().trash_list()));
}

Answer get_manifest(const Meetings& m, const std::string& id) {
  if (auto open = gate_of(m); !open) return refused(open.error());
  return answer(store::Store::open().read_manifest(id));
}

SerialisedAnswer get_transcript(const Meetings& m, const std::string& id) {
  if (auto open = gate_of(m); !open) return std::unexpected(error_value(open.error()));
  auto transcript = store::Store::open().read_transcript(id);
  if (!transcript) return std::unexpected(error_value(transcript.error()));
  // Having no transcript is a success: the outer result holds no error, but the optional inside is
  // empty. The reply is already serialised text, hence the word null as a string and not a JSON
  // value.
  if (!*transcript) return std::string("null");
  auto text = model::transcript_reply_form(**transcript);
  if (!text) return std::unexpected(error_value(text.error()));
  return std::move(*text);
}

Answer get_bookmarks(const Meetings& m, const std::string& id) {
  if (auto open = gate_of(m); !open) return refused(open.error());
  return answer(store::Store::open().read_bookmarks(id));
}

Answer get_chat(const Meetings& m, const std::string& id) {
  // Reading a chat needs the developer gate, unlike the other reads here.
  if (auto open = dev_gate_of(m); !open) return refused(open.error());
  return answer_list(store::Store::open().read_chat(id));
}

Answer rename(const Meetings& m, const std::string& id, const std::string& title) {
  if (auto open = gate_of(m); !open) return refused(open.error());
  return answer(store::Store::open().rename(id, title));
}

// The engine is told only after the store let go of the folder's lock.
Answer delete_recording(const Meetings& m, const std::string& id) {
  if (auto open = gate_of(m); !open) return refused(open.error());
  // A failed move returns before the engine is told, so the final job of a recording that stays in
  // the library is not cancelled.
  if (auto moved = store::Store::open().delete_recording(id); !moved) return refused(moved.error());
  // Without an engine there is no job to cancel, and the delete still succeeds.
  if (const auto* engine = engine_of(m)) engine->session->cancel_final(id);
  return util::OrderedJson(nullptr);
}

Answer restore(const Meetings& m, const std::string& id) {
  if (auto open = gate_of(m); !open) return refused(open.error());
  if (auto back = store::Store::open().restore(id); !back) return refused(back.error());
  if (const auto* engine = engine_of(m)) {
    // The recording is already back, so a job that cannot be sent does not turn the reply into an
    // error. The result is dropped on purpose: post_final itself gives the claim back, leaving the
    // recording free to be claimed later.
    if (auto job = engine->session->restored(id)) (void)post_final(*engine, std::move(*job));
  }
  return util::OrderedJson(nullptr);
}

Answer purge(const Meetings& m, const std::string& id) {
  if (auto open = gate_of(m); !open) return refused(open.error());
  return answer_null(store::Store::open().purge(id));
}

Answer dev_load_samples(const Meetings& m) {
  if (auto open = dev_gate_of(m); !open) return refused(open.error());
  // A folder function set in Meetings wins even when it returns nothing; the process's folder is
  // not tried after it.
  const auto resources = m.resource_dir ? m.resource_dir() : core::paths::resource_dir();
  auto loaded = dev_samples::load(store::Store::open(), resources, bundle_id_of(m));
  if (!loaded) return refused(loaded.error());
  return util::OrderedJson(*loaded);
}

Answer not_built_ask(const Meetings& m) { return not_built(dev_gate_of(m), kNotBuiltAsk); }
Answer not_built_add_link(const Meetings& m) { return not_built(dev_gate_of(m), kNotBuiltAdd); }
Answer not_built_add(const Meetings& m) { return not_built(gate_of(m), kNotBuiltAdd); }

}  // namespace brindor::recordings::commands
