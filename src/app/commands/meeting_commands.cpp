#include "app/commands/meeting_commands.h"

#include <array>

#include "recordings/capture/control.h"
#include "recordings/commands/live.h"
#include "recordings/model/enums.h"

namespace brindor::commands {

namespace {

constexpr std::string_view kTopic = "meetings";

namespace live = recordings::commands;
using recordings::model::LiveKind;
using recordings::model::Words;

constexpr auto kKindWords = Words<LiveKind>::list;

Reply reply_of(const live::Answer& answer) {
  if (!answer) return std::unexpected(shell::Payload(answer.error()));
  return ok(shell::Payload(*answer));
}

// The recorder's blocking work needs the runtime the dispatcher runs on.
Reply with_runtime(Call& c, const std::function<live::Answer(util::Runtime&)>& body) {
  auto runtime = c.app.try_state<util::Runtime>();
  if (!runtime) {
    return reply_of(std::unexpected(
        live::error_value(recordings::model::RecError::failed(std::string(recordings::capture::kJoinFailed)))));
  }
  return reply_of(body(*runtime));
}

CommandRow row(std::string_view name, std::vector<ArgSpec> args, Body body) {
  return {name, Mode::Async, std::move(args), false, kTopic, std::move(body)};
}

}  // namespace

void add_meeting_commands(CommandTable& table, const Services& services) {
  auto m = services.meetings ? services.meetings : std::make_shared<live::Meetings>();
  table.add(row("recordings_start",
                {ArgSpec{.key = "kind", .type = ArgType::Word, .words = kKindWords},
                 ArgSpec{.key = "voice", .type = ArgType::Boolean}},
                [m](Call& c) {
                  const auto kind = *recordings::model::parse_word<LiveKind>(c.args.word("kind"));
                  const bool voice = c.args.boolean("voice");
                  return with_runtime(c, [&](util::Runtime& r) { return live::start(*m, r, kind, voice); });
                }));
  table.add(row("recordings_stop", {}, [m](Call& c) {
    return with_runtime(c, [&](util::Runtime& r) { return live::stop(*m, r); });
  }));
  table.add(row("recordings_live_state", {}, [m](Call&) { return reply_of(live::live_state(*m)); }));
  table.add(row("recordings_inputs", {}, [m](Call&) { return reply_of(live::inputs(*m)); }));
  table.add(row("recordings_get_input", {}, [m](Call&) { return reply_of(live::get_input(*m)); }));
  table.add(row("recordings_set_input", {ArgSpec{.key = "name"}},
                [m](Call& c) { return reply_of(live::set_input(*m, c.args.text("name"))); }));
  table.add(row("recordings_open_sound_settings", {}, [m](Call&) { return reply_of(live::open_sound_settings(*m)); }));
}

}  // namespace brindor::commands
