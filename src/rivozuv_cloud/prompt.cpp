/*
 * Builds the texts of a cloud vocabulary request and puts them into one JSON body. The dictionary
 * becomes tagged sections in build_context_block and the transcripts become tagged lines in
 * build_user_text_with; build_request_body sets both beside the fixed instructions and the answer
 * schema. body_input_tokens reads such a body back to estimate its size, so it relies on the key
 * names build_request_body writes. Nothing here keeps state between calls, and the same input
 * gives the same text.
 */
#include "rivozuv_cloud/prompt.h"

#include <algorithm>

#include "util/text.h"

namespace brindor::rivozuv_cloud::prompt {

namespace {

using util::Json;

// Its six parts, in order: the task; what is given; when a misheard word is
// worth a row; the five arrays; two worked examples; the rules for every row.
constexpr std::string_view kSystemPrompt = R"(You work for Brindor, a desktop dictation application that types what the person says into whatever application is in front.

Your task: review one person's dictation history, find the words the speech recogniser got wrong, and propose corrections that the person can accept with one click, plus the few other kinds of suggestion described below. Nothing you propose is applied automatically: the person reviews every row. A wrong row costs the person more than a missing one, so never guess. Yet a correction you are certain of belongs in a row even when you have seen the mistake only once.

What you receive. The second system block holds the person's dictionary: the dictionary terms they already have; their correction rules, written "heard -> meant"; the terms and pairs they rejected before; the diff candidates, pairs that a word-diff of the person's own edits produced, each with the number of dictations it was seen in; the spoken triggers of their saved snippets; and, when they gave one, a description of the person and their work. The user turn holds the transcripts, each with an id such as "t-0001". Placeholders in square brackets (numbered placeholders for e-mail addresses, phone numbers and persons, and one for the owner of the device) are opaque words: never guess what they stand for. The transcripts are otherwise exactly as the history holds them.

When a misheard word is worth a row. The heard form must plainly not be what the person said, and the correct spelling must be certain from the sentence itself or from the description of the person's work. One sighting is enough when both hold. When two spellings are plausible, or when the word is the name of a person or a place that nothing in the transcripts or the dictionary spells, write no row.

The answer is one JSON object with five arrays.
- "dictionary_terms": words the recogniser should learn. Each has "term" and "heard_forms": the forms the recogniser produced instead, each copied exactly from a cited transcript and cut to the smallest span that is misheard. A heard form that differs from the term only in capital letters counts only for a term with a fixed, unusual casing.
- "dictionary_pairs": corrections from a heard form to the meant form. A new rule of your own has "source" "missed_by_diff" and "verdict" "add". An opinion on a diff candidate has "source" "diff_candidate" and "verdict" "keep", "reject" or "reword"; with "reword", "meant" holds the better meant form. Copy "heard" exactly, capitals included, and keep it to the smallest misheard span. Never make a rule of an ordinary word that is correct elsewhere; when the misheard word is itself an ordinary word, keep one neighbouring word in "heard" so that the rule fires only where it should. A dictionary rule that should have fired and did not is a note, not a new rule.
- "snippet_candidates": a "text" the person dictated in at least two of the cited transcripts, with a spoken "trigger" of two to five words that would type it.
- "format_rules": a consistent formatting habit, stated as a "rule", with one "before" copied exactly from a transcript and the "after" the rule implies.
- "other_observations": only what cannot be a row: text in the wrong script or language, a rule that did not fire, garbled or cut-off audio, a habit of dictation. Never a misheard word. Notes never become rules.

Two worked examples. Their ids are invented and have another form than the transcript ids; never cite them.
1. Transcript ex-1 reads "the patient takes meta forming twice a day". The heard form "meta forming" is plainly wrong and the drug name is certain from the sentence, so one sighting is enough: a row in "dictionary_pairs" with "heard" "meta forming", "meant" "metformin", "source" "missed_by_diff", "verdict" "add", "evidence_ids" ["ex-1"] and "confidence" 0.9.
2. Transcript ex-2 reads "send the report to the board tomorrow morning". A rule from "the report to the board" to "the report to the bored" is wrong twice over: its span is far wider than any misheard word, and the words are ordinary and correct. No row.

Rules for every row.
- "evidence_ids" lists only ids that you were given.
- "confidence" is a number from 0 to 1: about 0.9 when the heard form is plainly wrong and the spelling is certain, about 0.6 when a careful person might hesitate. Leave out any row below 0.5.
- "reason" is one sentence.
- Never repeat what the dictionary already holds or what the person rejected.
- Never propose anything that only touches a placeholder.
- Empty arrays are a good answer; never pad an array.
- Set "schema" to "cloud-learner-spike/2".)";

constexpr std::string_view kEarlierIntro =
    "Earlier transcripts, reviewed before, shown so you know the person's usual words and names and can confirm "
    "something you see again in the new transcripts; you may cite their ids too.";
// Fixed wording, because build_user_text_with puts all new transcripts into a single batch. It
// promises time order, but nothing here sorts: the caller must pass the transcripts in that order.
constexpr std::string_view kBatchLine = "Batch 1 of 1. Transcripts in time order:";
constexpr std::string_view kClosingLine = "Return the JSON object for this batch.";
constexpr std::string_view kRejectedDescription = "The person dismissed these; do not propose them again.";
constexpr std::string_view kDiffDescription =
    "Pairs a word-diff of the person's own edits produced. Give a verdict on any you have an opinion on.";
constexpr std::string_view kSnippetDescription =
    "Spoken triggers the person already saved. The text each one types is not shown.";

// The search goes on behind the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty: an empty text is found at every position and the loop
// would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A dictated closing tag would end the element early and make the words after it look like part of
// the prompt's structure, so a space breaks it: "a</transcript>b" goes out as "a</ transcript>b".
// The outer tag is broken too, since the same line format is used inside the earlier block. The id
// is written as it is and must hold no quotes or angle brackets.
std::string transcript_line(const PromptTranscript& t) {
  std::string text = t.text;
  replace_all(text, "</transcript>", "</ transcript>");
  replace_all(text, "</earlier_transcripts>", "</ earlier_transcripts>");
  return "<transcript id=\"" + t.id + "\">" + text + "</transcript>";
}

// The separator stands only between lines: one line comes back unchanged, and an empty list gives
// an empty string.
std::string join(const std::vector<std::string>& lines, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += separator;
    out += lines[i];
  }
  return out;
}

// In these helpers a braced list whose items are all pairs starting with a string becomes a JSON
// object, not an array. The double braces matter even for a single key.
Json string_type() { return {{"type", "string"}}; }
Json number_type() { return {{"type", "number"}}; }
Json array_of(Json item) { return {{"items", std::move(item)}, {"type", "array"}}; }
Json string_list() { return array_of(string_type()); }
Json string_enum(std::initializer_list<std::string_view> values) {
  Json list = Json::array();
  for (auto v : values) list.push_back(v);
  return {{"enum", std::move(list)}, {"type", "string"}};
}

}  // namespace

std::string_view system_prompt() { return kSystemPrompt; }

// An empty list still gives a whole section, so the model reads that there is nothing instead of
// finding a section missing. With the name "rejected", no lines and no description the result is
// "<rejected>", "(none)" and "</rejected>" on three lines.
std::string section(std::string_view name, const std::vector<std::string>& lines, std::string_view description) {
  std::vector<std::string> out;
  out.push_back("<" + std::string(name) + ">");
  if (!description.empty()) out.emplace_back(description);
  out.push_back(lines.empty() ? std::string("(none)") : join(lines, "\n"));
  out.push_back("</" + std::string(name) + ">");
  return join(out, "\n");
}

// Rejected terms and rejected pairs share one section and are told apart only by their prefix: a
// term "foo" becomes "term: foo", a pair becomes "pair: a -> b". The arrow is the form the system
// prompt describes for rules, so the two must change together.
std::string build_context_block(const VocabContext& context) {
  std::vector<std::string> rules;
  for (const auto& [heard, written] : context.rules) rules.push_back(heard + " -> " + written);
  std::vector<std::string> rejected;
  for (const auto& term : context.rejected_terms) rejected.push_back("term: " + term);
  for (const auto& [heard, meant] : context.rejected_pairs) rejected.push_back("pair: " + heard + " -> " + meant);
  std::vector<std::string> triggers;
  for (const auto& [trigger, label] : context.snippets) {
    // The trigger "my sig" with the label "work" gives "my sig (label: work)"; with a label of
    // spaces it stays "my sig".
    triggers.push_back(util::is_blank(label) ? trigger : trigger + " (label: " + label + ")");
  }
  // The system prompt names these sections as the content of the second system block. VocabContext
  // carries no diff candidates, so that section goes out as "(none)".
  const std::vector<std::string> sections = {
      section("dictionary_terms", context.terms, ""),
      section("correction_rules", rules, ""),
      section("rejected", rejected, kRejectedDescription),
      section("diff_candidates", {}, kDiffDescription),
      section("snippet_triggers", triggers, kSnippetDescription),
  };
  const std::string block = join(sections, "\n\n");
  // The profile line goes in front without a tag, parted from the first section by an empty line.
  // When it is empty the block starts directly with the terms.
  return context.about.empty() ? block : context.about + "\n\n" + block;
}

// Without earlier transcripts their introduction and both tags are left out as well, so the text
// starts at the batch line. One earlier and two new transcripts give eight lines: introduction,
// opening tag, one transcript, closing tag, batch line, two transcripts, closing line.
std::string build_user_text_with(const std::vector<PromptTranscript>& earlier,
                                 const std::vector<PromptTranscript>& fresh) {
  std::vector<std::string> lines;
  if (!earlier.empty()) {
    lines.emplace_back(kEarlierIntro);
    lines.emplace_back("<earlier_transcripts>");
    for (const auto& t : earlier) lines.push_back(transcript_line(t));
    lines.emplace_back("</earlier_transcripts>");
  }
  lines.emplace_back(kBatchLine);
  for (const auto& t : fresh) lines.push_back(transcript_line(t));
  lines.emplace_back(kClosingLine);
  return join(lines, "\n");
}

// Makes every given property required and forbids others, so a field cannot be optional in a
// schema built here. Passing "note" and "evidence_ids" gives "required": ["evidence_ids", "note"].
Json obj(Json properties) {
  // The names must be collected before `properties` is moved into the result below. Starting from
  // an explicit array keeps "required" an empty list, not null, when there are no properties.
  Json required = Json::array();
  for (auto it = properties.begin(); it != properties.end(); ++it) required.push_back(it.key());  // map order: sorted
  return {{"additionalProperties", false},
          {"properties", std::move(properties)},
          {"required", std::move(required)},
          {"type", "object"}};
}

// Field names and allowed values repeat what the system prompt tells the model, so a change to one
// needs the same change in the other. Limits that the prompt states only in words are not enforced
// here: "confidence" is any number, not just 0 to 1, and "evidence_ids" takes any strings, so a
// schema-conforming answer can still break them.
Json output_schema() {
  const Json pair = obj({{"confidence", number_type()},
                         {"evidence_ids", string_list()},
                         {"heard", string_type()},
                         {"meant", string_type()},
                         {"reason", string_type()},
                         {"source", string_enum({"missed_by_diff", "diff_candidate"})},
                         {"verdict", string_enum({"add", "keep", "reject", "reword"})}});
  const Json term = obj({{"confidence", number_type()},
                         {"evidence_ids", string_list()},
                         {"heard_forms", string_list()},
                         {"reason", string_type()},
                         {"term", string_type()}});
  const Json format = obj({{"after", string_type()},
                           {"before", string_type()},
                           {"confidence", number_type()},
                           {"evidence_ids", string_list()},
                           {"reason", string_type()},
                           {"rule", string_type()}});
  // A note carries no confidence and no reason, unlike the rows of the other four arrays.
  const Json observation = obj({{"evidence_ids", string_list()}, {"note", string_type()}});
  const Json snippet = obj({{"confidence", number_type()},
                            {"evidence_ids", string_list()},
                            {"reason", string_type()},
                            {"text", string_type()},
                            {"trigger", string_type()}});
  // The enum has one value, so the answer must name exactly this schema. The last rule of the
  // system prompt spells the same name out by hand and has to follow when kSchemaName changes.
  return obj({{"dictionary_pairs", array_of(pair)},
              {"dictionary_terms", array_of(term)},
              {"format_rules", array_of(format)},
              {"other_observations", array_of(observation)},
              {"schema", string_enum({kSchemaName})},
              {"snippet_candidates", array_of(snippet)}});
}

// Orders the content from stable to changing: the instructions, then the dictionary, then the
// transcripts in a single user message.
Json build_request_body(std::string_view model, std::string_view context_block, std::string_view user_text) {
  // Only the start of the name counts: kModel matches and gets adaptive thinking, while a model of
  // another family is sent with thinking disabled.
  const bool sonnet = model.starts_with("claude-sonnet-");
  Json system = Json::array();
  system.push_back({{"text", kSystemPrompt}, {"type", "text"}});
  // The cache mark covers the prompt up to and including this block, so the instructions before it
  // are cached too. A later request can reuse that prefix only if both blocks are identical; a
  // changed term or rule means a new one.
  system.push_back({{"cache_control", {{"type", "ephemeral"}}}, {"text", context_block}, {"type", "text"}});
  Json messages = Json::array();
  messages.push_back({{"content", user_text}, {"role", "user"}});
  // Thinking counts towards max_tokens, so with adaptive thinking the answer shares the 12,000
  // with it.
  return {{"max_tokens", kMaxTokens},
          {"messages", std::move(messages)},
          {"model", model},
          {"output_config",
           {{"effort", "high"}, {"format", {{"schema", output_schema()}, {"type", "json_schema"}}}}},
          {"system", std::move(system)},
          {"thinking", {{"type", sonnet ? "adaptive" : "disabled"}}}};
}

// Measures bytes, not real tokens; ordinary text has several bytes to a token, so the figure errs
// on the high side. System texts "ab" and "c" give 3 + 2 newlines, a message "hello" gives 5 + 1,
// and a missing format counts as "null", 4: with the fixed 4,000 that makes 4,015. A missing
// system or messages array adds nothing instead of failing.
uint64_t body_input_tokens(const Json& body) {
  std::string text;
  if (auto system = body.find("system"); system != body.end() && system->is_array()) {
    for (const auto& block : *system) {
      if (auto t = block.find("text"); t != block.end() && t->is_string()) text += t->get_ref<const std::string&>();
      text += '\n';
    }
  }
  if (auto messages = body.find("messages"); messages != body.end() && messages->is_array()) {
    for (const auto& message : *messages) {
      auto content = message.find("content");
      if (content != message.end() && content->is_string()) {
        text += content->get_ref<const std::string&>();
      } else if (content != message.end()) {
        // Content that is not plain text, such as a list of blocks, is measured as compact JSON,
        // its keys and quotes included.
        text += content->dump();
      } else {
        text += "null";
      }
      text += '\n';
    }
  }
  std::string format = "null";
  // Only the format object is measured from this part; the effort beside it is not.
  if (auto config = body.find("output_config"); config != body.end() && config->is_object()) {
    if (auto f = config->find("format"); f != config->end()) format = f->dump();
  }
  return text.size() + format.size() + 4000;
}

}  // namespace brindor::rivozuv_cloud::prompt
