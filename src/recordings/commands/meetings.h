#pragma once
// What every meeting command body shares: what it reads besides its
// arguments, its answer, and the error value. A body passes the gate first,
// then does its one operation; it keeps no state of its own.
//
// Part of the library brindor_recordings_engine, since transcription, delete and restore reach the engine.
// Meetings holds the gate's identifier, the recorder, the engine, the live press, whether the shell stored
// events::APP and the resource folder (each left empty is the process's), the answer and the RecError value
// form. Gates: require or require_dev. Then: live the recorder's operation (its long ones through
// capture::blocking); library the store's on Store::open() (a delete then cancel_final, a restore then
// restored and send, each after the store let go of the folder lock) and the placeholders; transcribe the
// engine's claims; bookmarks the bookmark code and bookmarks_live::on_press; export the first build, the save
// panel (platform::FileDialog on the blocking pool) and exports::export_with. Their rows are the "meetings"
// topic (app/commands/meeting_commands, reached through Services::meetings); a Word argument lists its words,
// so a bad kind, stream or format gets the dispatcher's argument error before the gate.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "recordings/bookmarks_live/machine.h"
#include "recordings/capture/inputs.h"
#include "recordings/capture/recorder.h"
#include "recordings/engine_local/engine_local.h"
#include "recordings/model/errors.h"
#include "util/json.h"

namespace brindor::recordings::commands {

using model::RecError;

// What the bodies read besides their arguments; every part left empty is the process's.
struct Meetings {
  // The build's identifier for the gate.
  std::optional<std::string> bundle_id;
  // The recorder (capture::RECORDER).
  std::function<std::shared_ptr<capture::Recorder>()> recorder;
  // The transcription engine (engine_local::RUNTIME); null while it was not started.
  std::function<const engine_local::EngineRuntime*()> engine;
  // The live bookmark press (bookmarks_live::on_press).
  std::function<std::expected<bookmarks_live::PressReply, RecError>()> press;
  // Whether the setup sequence stored the application handle (events::APP).
  std::function<bool()> shell_up;
  // The terms check before a recording starts (gate::require_terms()).
  std::function<std::expected<void, RecError>()> terms;
  // Where the developer samples are (core::paths::resource_dir()).
  std::function<std::optional<std::filesystem::path>()> resource_dir;
};

// The reply's JSON, or the error value.
using Answer = std::expected<util::OrderedJson, util::Json>;

// A reply already in its serialised reply form (a long transcript is written
// straight from its record), or the error value.
using SerialisedAnswer = std::expected<std::string, util::Json>;

// The object {code, detail}; a JSON string with the writer's text should that fail.
util::Json error_value(const RecError& error);
Answer refused(const RecError& error);

// The two gates make the same test; the second marks commands meant for developers only.
std::expected<void, RecError> gate_of(const Meetings& m);
std::expected<void, RecError> dev_gate_of(const Meetings& m);
std::string bundle_id_of(const Meetings& m);

const engine_local::EngineRuntime* engine_of(const Meetings& m);
// Hands a claimed final job to the engine's worker; false when the worker is
// gone, and then the claim is given back so a later call can claim again.
bool post_final(const engine_local::EngineRuntime& engine, engine_local::Job job);

// A record's reply form, or its error.
template <class T>
Answer answer(const std::expected<T, RecError>& outcome) {
  if (!outcome) return refused(outcome.error());
  return model::to_ordered_json(*outcome);
}
// null, or the error.
Answer answer_null(const std::expected<void, RecError>& outcome);

}  // namespace brindor::recordings::commands
