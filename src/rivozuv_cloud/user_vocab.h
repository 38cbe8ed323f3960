#pragma once
// The user's live words, snippets and corrections as vocabulary learning and
// the pages read them: from the dictionary on the database route, from the
// vocab.json snapshot otherwise (route not set yet, or read-only). Never
// fail: the dictionary answers from the snapshot on a read error, and a
// damaged snapshot reads as empty.
//
// The topic "vocabulary_learning" (app/commands/vocab_commands) holds their rows and get_vocab_suggestions.
#include <string>
#include <vector>

#include "util/json.h"
#include "vocab_text/vocab_text.h"

namespace brindor::dictionary::route {
class Route;
}

namespace brindor::rivozuv_cloud {

std::vector<std::string> get_user_vocab(const dictionary::route::Route& route);
std::vector<vocab_text::UserSnippet> get_user_snippets(const dictionary::route::Route& route);
std::vector<vocab_text::CorrectionPair> get_user_replacements(const dictionary::route::Route& route);

// The command replies: texts; snippet objects; [heard, written] arrays.
util::Json user_vocab_json(const dictionary::route::Route& route);
util::OrderedJson user_snippets_json(const dictionary::route::Route& route);
util::Json user_replacements_json(const dictionary::route::Route& route);

}  // namespace brindor::rivozuv_cloud
