#pragma once
// The text of a cloud vocabulary request: the transcripts with their ids,
// the user's dictionary as context, the fixed instructions, the output
// schema the reply must follow, and the Messages API body around them. The
// body is a JSON map, so its keys go out in byte order.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace brindor::rivozuv_cloud {

// The dictionary as context for the model.
struct VocabContext {
  std::vector<std::string> terms;
  std::vector<std::pair<std::string, std::string>> rules;           // (heard, written)
  std::vector<std::string> rejected_terms;
  std::vector<std::pair<std::string, std::string>> rejected_pairs;  // (heard, meant)
  std::vector<std::pair<std::string, std::string>> snippets;        // (trigger, label); never the expansion
  std::string about;                                                // the profile line, possibly empty
};

}  // namespace brindor::rivozuv_cloud

namespace brindor::rivozuv_cloud::prompt {

inline constexpr std::string_view kModel = "claude-sonnet-5-5";
inline constexpr uint64_t kMaxTokens = 12000;
inline constexpr std::string_view kSchemaName = "cloud-learner-spike/2";

struct PromptTranscript {
  std::string id;
  std::string text;
};

// The fixed instructions, the same in every request.
std::string_view system_prompt();

// "<name>", the description when there is one, the lines or "(none)", "</name>".
std::string section(std::string_view name, const std::vector<std::string>& lines, std::string_view description);
std::string build_context_block(const VocabContext& context);
// The earlier transcripts (when any), then the batch; lines joined with "\n".
std::string build_user_text_with(const std::vector<PromptTranscript>& earlier,
                                 const std::vector<PromptTranscript>& fresh);

// {"additionalProperties": false, "properties", "required": the names sorted, "type": "object"}.
util::Json obj(util::Json properties);
util::Json output_schema();
util::Json build_request_body(std::string_view model, std::string_view context_block, std::string_view user_text);
// One token a byte of the system and message texts (a newline after each) and
// of the compact format object, plus 4,000.
uint64_t body_input_tokens(const util::Json& body);

}  // namespace brindor::rivozuv_cloud::prompt
