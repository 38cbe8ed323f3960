/*
 * Builds the shared context of the takes and reads the settings each take works with. Construction
 * checks the required pointers first, so later code can use them without testing for null. The
 * settings combine the start-up configuration with the saved document, loaded anew on each call.
 */
#include "util/text.h"
#include "dictation/take_context.h"

#include <string_view>

#include <fmt/format.h>

#include "core/language.h"
#include "core/secrets.h"
#include "util/fatal.h"

namespace brindor::dictation {

namespace {

template <class T>
void require(const std::shared_ptr<T>& part, std::string_view name) {
  if (!part) util::fatal(fmt::format("the take context was built without its {}", name));
}

}  // namespace

TakeSettings read_take_settings(const core::config::ClientConfig& config) {
  const auto doc = core::secrets::load();
  TakeSettings out;
  // A blank configured language counts as unset. With a configured value of two spaces and a saved
  // "fr", "fr" is normalised; with neither set, kDetect is.
  if (config.language && !util::is_blank(*config.language)) {
    out.language = core::language::normalize(*config.language);
  } else {
    out.language = core::language::normalize(doc.client.language.value_or(std::string(core::language::kDetect)));
  }
  out.keep_history = doc.privacy.keep_history;
  out.backend = doc.backend.selected;
  return out;
}

std::shared_ptr<TakeContext> make_take_context(TakeParts parts) {
  require(parts.state, "recorder state");
  require(parts.audio, "audio controller");
  require(parts.transcript_handler, "transcript handler");
  require(parts.history, "history");
  require(parts.unstored_segments, "long-dictation records");
  require(parts.platform, "platform");
  require(parts.runtime, "runtime");
  require(parts.level_feed, "input-level feed");
  // Refers into parts, so the checks through it must come before the move in the return statement.
  const auto& s = parts.services;
  require(s.engine, "engine");
  require(s.transcriber, "first transcription");
  require(s.supervisor, "failure supervision");
  require(s.trace, "trace host");
  require(s.telemetry, "telemetry host");
  require(s.mirror, "take mirror");
  require(s.segments, "long-dictation host");
  require(s.hud, "HUD host");
  require(s.gates, "start gates");
  require(s.recovery, "recovery host");
  return std::make_shared<TakeContext>(std::move(parts));
}

}  // namespace brindor::dictation
