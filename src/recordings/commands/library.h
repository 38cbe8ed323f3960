#pragma once
// The library commands' bodies: the gate, then one operation of the store on
// the recordings root (asked anew each call), and for a delete or a restore a
// word to the transcription engine once the store is done. The placeholders
// pass their gate and answer that their feature is not built.
#include <string>
#include <string_view>

#include "recordings/commands/meetings.h"

namespace brindor::recordings::commands {

inline constexpr std::string_view kNotBuiltAsk = "ask";
inline constexpr std::string_view kNotBuiltAdd = "add";

Answer list(const Meetings& m);
Answer trash_list(const Meetings& m);
Answer get_manifest(const Meetings& m, const std::string& id);
// null while the recording has no transcript.
SerialisedAnswer get_transcript(const Meetings& m, const std::string& id);
Answer get_bookmarks(const Meetings& m, const std::string& id);
Answer get_chat(const Meetings& m, const std::string& id);
Answer rename(const Meetings& m, const std::string& id, const std::string& title);
// Into the trash, then the recording's final job (if any) is cancelled.
Answer delete_recording(const Meetings& m, const std::string& id);
// Out of the trash, then its final job is queued when one is due.
Answer restore(const Meetings& m, const std::string& id);
Answer purge(const Meetings& m, const std::string& id);
Answer dev_load_samples(const Meetings& m);

// Asking about a recording and chats (developer gate): not_built "ask".
Answer not_built_ask(const Meetings& m);
// Adding a recording from a link (developer gate) or a file (gate): not_built "add".
Answer not_built_add_link(const Meetings& m);
Answer not_built_add(const Meetings& m);

}  // namespace brindor::recordings::commands
