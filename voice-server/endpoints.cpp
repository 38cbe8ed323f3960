/*
 * Answers the server's HTTP requests: a table of routes ties a method and path to a handler and to
 * the thread it runs on. A handler first checks the JSON body, then asks the Service, and returns
 * either a finished reply or a StreamBody, a function that sends events after the handler has
 * returned. The checking helpers carry a ready HttpReply as their error, so a handler can pass a
 * refusal on unchanged. Refusals share one shape, a JSON object with a "detail" key. The handlers
 * keep no state of their own; what lasts between requests lives in the Service.
 */
#include "voice-server/endpoints.h"

#include <chrono>

#include <fmt/format.h>

#include "util/json.h"
#include "util/log.h"
#include "voice-server/dictation.h"
#include "voice-server/evaluation.h"
#include "voice-server/service.h"
#include "voice-server/suggest.h"
#include "voice-server/wav.h"

#ifndef VOICE_SERVER_VERSION
// Used when the build does not define a version.
#define VOICE_SERVER_VERSION "0.0.0"
#endif

namespace brindor::voice_server {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "brindor::voice_server";

using Body = std::expected<json, HttpReply>;

// Hands back a JSON object or the 400 reply that says what was wrong. Since arrays and bare values
// are refused here, callers can look up keys without checking the type again.
Body json_body(const HttpRequest& req) {
  if (req.body.empty()) return std::unexpected(refusal_reply(400, "a JSON body is required"));
  auto parsed = util::parse_strict(req.body);
  if (!parsed) return std::unexpected(refusal_reply(400, fmt::format("body is not JSON: {}", parsed.error().message)));
  if (!parsed->is_object()) return std::unexpected(refusal_reply(400, "body is not a JSON object"));
  return *parsed;
}

// A missing key and an empty one get the same refusal, so later code can count on a non-empty
// text.
std::expected<std::string, HttpReply> key_of(const json& body) {
  auto key = util::get_string(body, "key");
  if (!key || key->empty()) return std::unexpected(refusal_reply(400, "key must be a model key"));
  return *key;
}

HttpReply from_refusal(const Refusal& r) { return refusal_reply(r.status, r.detail); }

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

json catalog(Service& s) {
  return json{{"active_model_key", s.active_key()},
              {"models", s.models().catalog_rows(s.active_key(), s.serving())},
              {"llm", s.models().listed_rows("llm")},
              {"aligners", s.models().listed_rows("aligner")},
              {"backend_serving", s.serving()},
              {"downloading", s.models().downloading()},
              {"tier", s.env().tier}};
}

// The counters are loaded one after another while sessions may be running, so the numbers need not
// belong to exactly the same moment.
json diag(Service& s) {
  // Held for the whole function, so that the generation and the counts below describe one and the
  // same vocabulary.
  auto vocab = s.vocab().current();
  // Empty when there is no stall to report, which the reply shows as null and not as 0.
  const auto stall = s.watch().longest_stall(std::chrono::steady_clock::now());
  auto& c = s.counters();
  return json{
      {"uptime_s", std::chrono::duration<double>(std::chrono::steady_clock::now() - s.started_at()).count()},
      {"active_model_key", s.active_key()},
      {"tier", s.env().tier},
      {"backend_requested", s.env().backend},
      {"backend", kBackend},
      {"serving", s.serving()},
      {"loaded_models", s.engines().loaded_keys()},
      {"downloading", s.models().downloading()},
      {"sessions", c.sessions.load()},
      {"transcripts", c.transcripts.load()},
      {"errors", c.errors.load()},
      {"refused_requests", c.refused.load()},
      {"decoder_stall_s", stall ? json(std::chrono::duration<double>(*stall).count()) : json(nullptr)},
      {"vocab", {{"generation", vocab->vocab.generation},
                 {"terms", vocab->vocab.terms.size()},
                 {"corrections", vocab->vocab.replacements.size()},
                 {"snippets", vocab->vocab.snippets.size()},
                 {"packs", s.vocab().enabled_packs()}}},
      {"keep_history", s.env().keep_history},
      {"test_endpoints", s.env().test_endpoints},
  };
}

// The model dictation decodes with, as the developer panel shows it.
json rules_model(Service& s) {
  // Without decoder files for the active model the path is null. Otherwise it is the folder around
  // the acoustic model: "/m/en/acoustic" is shown as "/m/en".
  const auto files = s.models().decoder_files(s.active_key());
  return json{{"backend", kBackend},
              {"family", "pocketsphinx"},
              {"model_path", files ? json(files->acoustic_model.parent_path().string()) : json(nullptr)},
              {"loaded", s.engines().loaded(s.active_key(), Purpose::Dictation)},
              {"compare_primary", nullptr}};
}

// What a dictation goes through here, in order: the decoder, then the
// dictionary's rewriting of its words.
json rules_stages(Service& s, const VocabStore::Snapshot& snap) {
  // Null when the active key names no known model; the tier is then null and the options stay
  // empty.
  const ModelSpec* spec = s.models().find(s.active_key());
  // Made an object explicitly, because a default json value is null and a model without options
  // should show {}.
  json decoder_options = json::object();
  if (spec) {
    for (const auto& [flag, value] : spec->decoder_options) decoder_options[flag] = value;
  }
  json recognizer = {
      {"id", "recognizer"},
      {"applies", s.serving()},
      {"when", "every dictation and file transcription"},
      {"params", {{"model_key", s.active_key()},
                  {"tier", spec ? json(spec->tier) : json(nullptr)},
                  {"language", "en-US"},
                  {"decoder_options", decoder_options}}},
      {"summary", "PocketSphinx decodes the 16 kHz clip with the model's acoustic model, language model and pronouncing dictionary"},
      {"code_ref", "voice-server/recognizer.cpp"}};
  // The stage applies only when the vocabulary yields at least one rule. The summary puts the
  // rewriter's order of precedence into words, so it has to change together with the code it
  // points to.
  json rewrite = {
      {"id", "vocabulary_rewrite"},
      {"applies", snap.rewriter.rule_count() > 0},
      {"when", "unless the session's biasing_profile is \"none\""},
      {"params", {{"rules", snap.rewriter.rule_count()},
                  {"generation", snap.vocab.generation},
                  {"counts", {{"terms", snap.vocab.terms.size()},
                              {"replacements", snap.vocab.replacements.size()},
                              {"snippets", snap.vocab.snippets.size()},
                              {"packs", s.vocab().enabled_packs().size()}}}}},
      {"summary", "Whole-word, case-blind matches: a snippet beats a heard-as correction, which beats a term's casing; the longest match wins"},
      {"code_ref", "voice-server/vocab.cpp"}};
  // The order of this array is the order of the stages, so a new stage belongs at its place in the
  // processing.
  return json::array({std::move(recognizer), std::move(rewrite)});
}

json rules(Service& s) {
  // One snapshot serves the whole reply and is passed on to rules_stages, so that the lists and
  // the rule count agree.
  auto snap = s.vocab().current();
  // An explicit array, so that a vocabulary without replacements gives [] and not null.
  json replacements = json::array();
  for (const auto& [heard, written] : snap->vocab.replacements) replacements.push_back({{"heard", heard}, {"written", written}});
  json snippets = json::array();
  for (const auto& sn : snap->vocab.snippets) snippets.push_back({{"trigger", sn.trigger}, {"label", sn.label}});
  // The terms, packs and replacements appear twice, at the top level and under "dictionary" with
  // partly different names. A change to one place needs the same change in the other.
  return json{{"generation", snap->vocab.generation},
              {"terms", snap->vocab.terms},
              {"replacements", replacements},
              {"snippets", snippets},
              {"packs", s.vocab().enabled_packs()},
              {"rule_count", snap->rewriter.rule_count()},
              {"model", rules_model(s)},
              {"stages", rules_stages(s, *snap)},
              {"dictionary", {{"global_terms", snap->vocab.terms},
                              {"enabled_packs", s.vocab().enabled_packs()},
                              {"replacements", replacements}}}};
}

// Lists all the built-in packs, switched on or not; only "enabled" depends on the service's state.
json vocab_packs(Service& s) {
  json packs = json::array();
  for (const auto& p : builtin_packs()) {
    packs.push_back({{"id", p.id},
                     {"name", p.name},
                     {"description", p.description},
                     {"term_count", p.terms.size()},
                     {"terms", p.terms},
                     {"available", true},
                     {"enabled", s.vocab().pack_enabled(p.id)}});
  }
  return json{{"packs", packs}};
}

// Here "detail" is an object, as in {"detail": {"code": "timeout", "message": "..."}}, so that a
// client can act on the code without reading the message.
HttpReply archive_refusal(unsigned status, std::string_view code, std::string message) {
  return refusal_reply(status, json{{"code", code}, {"message", std::move(message)}});
}

// Decodes a clip that already lies in the data folder and answers in one reply. The request's
// fields are checked before the disk is touched, and the clip is read in full before the decoder
// is asked for.
HttpReply transcribe_archive(Service& s, const HttpRequest& req) {
  // Taken before the body is parsed, so the deadline and the reported latency both include reading
  // the file and waiting for the decoder.
  const auto started = std::chrono::steady_clock::now();
  auto body = json_body(req);
  if (!body) return body.error();
  auto wav_path = util::get_string(*body, "wav_path");
  if (!wav_path) return refusal_reply(400, "wav_path must be a text");
  std::optional<std::string> language;
  // A language that is not a text is treated as not given.
  if (auto it = body->find("language"); it != body->end() && it->is_string()) language = it->get<std::string>();
  if (!language_supported(language)) {
    return archive_refusal(400, kUnsupportedLanguage, fmt::format("language {} is not served", *language));
  }
  std::string key = s.active_key();
  // An empty model_key, or one that is not a text, falls back to the active model.
  if (auto it = body->find("model_key"); it != body->end() && it->is_string() && !it->get<std::string>().empty()) {
    key = it->get<std::string>();
  }
  // Has to come before any look at the file: a path outside the folder gets 403 whether or not
  // something exists there. From here on the resolved path is used, and the client's own text only
  // in the message.
  auto path = s.inside_data_dir(*wav_path);
  if (!path) return refusal_reply(403, "wav_path is outside the data folder");
  if (!fs::is_regular_file(*path)) return refusal_reply(404, fmt::format("no clip at {}", *wav_path));
  auto samples = read_wav_file(*path);
  if (!samples) return refusal_reply(422, samples.error().message);

  const double audio_s = static_cast<double>(samples->size()) / kSampleRate;
  // No cancel flag is given, so what ends this decode early is the deadline or the server
  // stopping.
  DecodeControl control;
  control.stopping = &s.stopping();
  // The same promise as for a dictation, without its budget: a 60 s clip at scale 1 has 10 + 60 =
  // 70 s from the arrival of the request.
  control.deadline = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(promise_for(audio_s, s.env().time_scale).deadline_s));
  auto heard = s.transcribe(key, Purpose::Archive, *samples, control);
  // Turns the service's error codes into statuses: 404 for a model that is not installed, 504 for
  // a missed deadline, 503 when the server is stopping, and 500 for the rest. The code goes along
  // in the detail, except that "cancelled" is reported as "shutting_down".
  if (!heard) {
    const auto& e = heard.error();
    if (e.code == "model_not_installed") return archive_refusal(404, e.code, e.message);
    if (e.code == "timeout") return archive_refusal(504, e.code, e.message);
    if (e.code == "cancelled") return archive_refusal(503, "shutting_down", "voice-server is stopping");
    return archive_refusal(500, e.code, e.message);
  }
  // Dumped here and not through json_reply, whose plain json type would sort the keys by name.
  nlohmann::ordered_json reply;
  reply["text"] = heard->text;
  reply["latency_ms"] = ms_since(started);
  reply["backend"] = kBackend;
  reply["model_key"] = key;
  reply["decode_ms"] = heard->decode_ms;
  reply["model_state"] = heard->model_state;
  reply["corrections"] = nlohmann::ordered_json::array();
  for (const auto& c : heard->corrections) reply["corrections"].push_back(correction_json(c));
  return HttpReply{200, reply.dump(-1, ' ', false, json::error_handler_t::replace), "application/json"};
}

RouteOutcome download(Service& s, const HttpRequest& req) {
  auto body = json_body(req);
  if (!body) return body.error();
  auto key = key_of(*body);
  if (!key) return key.error();
  // Claimed before the stream begins, while a refusal can still be sent as an ordinary reply with
  // its own status.
  auto claimed = s.models().claim_download(*key);
  if (!claimed) return refusal_reply(claimed.error().status, claimed.error().detail);
  auto d = *claimed;
  // Runs after this handler has returned, so the claim is captured by value. The service is
  // captured by reference and must outlive the stream.
  return StreamBody([&s, d](EventSink& sink) {
    s.models().run_download(*d, [&](const json& frame) { sink.send("progress", frame); }, s.stopping());
  });
}

// Calls f only with a JSON object and otherwise returns the refusal. The body lives just for the
// length of the call, so a StreamBody made inside f must not capture a reference to it.
template <class F>
RouteOutcome with_body(const HttpRequest& req, F&& f) {
  auto body = json_body(req);
  if (!body) return body.error();
  return f(*body);
}

}  // namespace

// Builds one server-sent event. The event "progress" with the data {"n":1} becomes a line "event:
// progress", a line "data: {"n":1}" and the blank line that ends the event.
std::string sse_frame(std::string_view event, const json& data) {
  std::string out;
  // With no event line, a browser's EventSource delivers the data as a plain "message" event.
  if (!event.empty()) {
    out += "event: ";
    out += event;
    out += '\n';
  }
  // dump() escapes every line break inside strings, so one data line holds the whole value.
  out += "data: ";
  out += data.dump(-1, ' ', false, json::error_handler_t::replace);
  out += "\n\n";
  return out;
}

HttpReply json_reply(unsigned status, const json& body) {
  // Invalid UTF-8, for instance from a file name, is replaced instead of making dump() throw.
  return HttpReply{status, body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json"};
}

// The detail may be a plain text or, as for the archive refusals, an object.
HttpReply refusal_reply(unsigned status, const json& detail) { return json_reply(status, json{{"detail", detail}}); }

// The service given here only decides which routes exist. The handlers capture nothing from it and
// receive their Service anew with each request.
std::vector<Route> make_routes(const Service& service) {
  using R = RouteOutcome;
  std::vector<Route> routes = {
      {"GET", "/ready", RunOn::NetworkThread, [](Service&, const HttpRequest&) -> R {
         // Touches no part of the service, so it shows that the server answers, not that a model
         // is loaded.
         return json_reply(200, json{{"status", "ok"}});
       }},
      {"GET", "/version", RunOn::NetworkThread, [](Service&, const HttpRequest&) -> R {
         return json_reply(200, json{{"name", "voice-server"}, {"version", VOICE_SERVER_VERSION}, {"backend", kBackend}});
       }},
      {"GET", "/diag", RunOn::Worker, [](Service& s, const HttpRequest&) -> R { return json_reply(200, diag(s)); }},
      {"POST", "/prewarm", RunOn::Worker, [](Service& s, const HttpRequest&) -> R {
         // Acquiring the lease is all the work there is: it is given back when the handler
         // returns, and the reply reports the model as warm. A model that is not installed gives
         // 404, any other failure 500.
         auto lease = s.engines().acquire(s.active_key(), Purpose::Dictation);
         if (!lease) return refusal_reply(lease.error().kind == EngineError::Kind::NotInstalled ? 404 : 500, lease.error().message);
         return json_reply(200, json{{"model_key", s.active_key()}, {"model_state", "warm"}});
       }},
      {"GET", "/models/catalog", RunOn::Worker, [](Service& s, const HttpRequest&) -> R { return json_reply(200, catalog(s)); }},
      {"POST", "/models/download", RunOn::NetworkThread, download},
      {"POST", "/models/pause", RunOn::NetworkThread, [](Service& s, const HttpRequest& req) -> R {
         return with_body(req, [&](const json& body) -> R {
           auto key = key_of(body);
           if (!key) return key.error();
           // The refusal's own status and text are passed on, so the rules for pausing stay with
           // the models.
           if (auto r = s.models().pause(*key); !r) return refusal_reply(r.error().status, r.error().detail);
           return json_reply(200, json{{"paused", *key}});
         });
       }},
      {"POST", "/models/delete", RunOn::Worker, [](Service& s, const HttpRequest& req) -> R {
         return with_body(req, [&](const json& body) -> R {
           auto key = key_of(body);
           if (!key) return key.error();
           // The active key goes along so that the removal can take into account which model is in
           // use.
           if (auto r = s.models().remove(*key, s.active_key()); !r) return refusal_reply(r.error().status, r.error().detail);
           // Only after the removal has succeeded; a refused delete leaves the loaded engine as it
           // was.
           s.engines().drop(*key);
           return json_reply(200, json{{"deleted", *key}});
         });
       }},
      {"POST", "/transcribe_archive", RunOn::Worker, [](Service& s, const HttpRequest& req) -> R {
         return transcribe_archive(s, req);
       }},
      {"POST", "/machine_check", RunOn::Worker, [](Service& s, const HttpRequest&) -> R {
         auto result = run_machine_check(s);
         if (!result) return from_refusal(result.error());
         return json_reply(200, *result);
       }},
      {"POST", "/calibrate", RunOn::NetworkThread, [](Service& s, const HttpRequest& req) -> R {
         // The return type must be spelled out: one branch returns an HttpReply and another a
         // StreamBody, from which the compiler could not deduce a common type.
         return with_body(req, [&](const json& body) -> R {
           // Checked before the stream is made, so a bad request gets a proper status and not an
           // event in a stream that has already begun.
           auto job = calibration_job(s, body);
           if (!job) return from_refusal(job.error());
           // The job is copied into the function, because the result it comes from is gone by the
           // time the stream runs.
           return StreamBody([&s, job = *job](EventSink& sink) { run_calibration(s, job, sink); });
         });
       }},
      {"GET", "/calibration_passages", RunOn::NetworkThread, [](Service&, const HttpRequest&) -> R {
         return json_reply(200, calibration_passages());
       }},
      {"POST", "/analyze_calibration", RunOn::NetworkThread, [](Service&, const HttpRequest& req) -> R {
         return with_body(req, [&](const json& body) -> R {
           auto analysis = analyze_calibration(body);
           if (!analysis) return from_refusal(analysis.error());
           return json_reply(200, *analysis);
         });
       }},
      {"GET", "/eval/edge_cases", RunOn::NetworkThread, [](Service&, const HttpRequest&) -> R {
         return json_reply(200, edge_case_suite());
       }},
      {"POST", "/eval/edge_cases/run", RunOn::Worker, [](Service& s, const HttpRequest& req) -> R {
         return with_body(req, [&](const json& body) -> R {
           auto result = run_edge_cases(s, body);
           if (!result) return from_refusal(result.error());
           return json_reply(200, *result);
         });
       }},
      {"POST", "/compare_archive", RunOn::NetworkThread, [](Service& s, const HttpRequest& req) -> R {
         return with_body(req, [&](const json& body) -> R {
           // Follows the same order as a calibration: first the job or a refusal, then the stream
           // that owns its copy of the job.
           auto job = comparison_job(s, body);
           if (!job) return from_refusal(job.error());
           return StreamBody([&s, job = *job](EventSink& sink) { run_comparison(s, job, sink); });
         });
       }},
      {"GET", "/rules", RunOn::NetworkThread, [](Service& s, const HttpRequest&) -> R { return json_reply(200, rules(s)); }},
      {"GET", "/vocab_packs", RunOn::NetworkThread, [](Service& s, const HttpRequest&) -> R {
         return json_reply(200, vocab_packs(s));
       }},
      {"POST", "/suggest_vocab", RunOn::Worker, [](Service&, const HttpRequest& req) -> R {
         return with_body(req, [&](const json& body) -> R {
           auto reply = suggest_vocabulary(body);
           // The error is a bare text without a status, so each failure here is answered as a bad
           // request.
           if (!reply) return refusal_reply(400, reply.error());
           return json_reply(200, *reply);
         });
       }},
  };
  // Read once while the table is built. With the setting off the route does not exist, and its
  // path is as unknown as any other that is not listed.
  if (service.env().test_endpoints) {
    routes.push_back({"POST", "/test/unload", RunOn::Worker, [](Service& s, const HttpRequest&) -> R {
                        s.engines().unload_all();
                        util::log::info(kLog, "voice-server: models unloaded on request");
                        return json_reply(200, json{{"unloaded", true}});
                      }});
  }
  return routes;
}

// Tells two kinds of miss apart: GET on "/prewarm" gives null with path_known true, since only the
// method is wrong, while an unlisted path leaves it false. The pointer leads into `routes` and is
// good only while that vector stays unchanged.
const Route* find_route(const std::vector<Route>& routes, std::string_view method, std::string_view path,
                        bool& path_known) {
  path_known = false;
  for (const auto& r : routes) {
    // Compared character by character, so a query string must be cut off beforehand: "/ready?x=1"
    // matches nothing.
    if (r.path != path) continue;
    path_known = true;
    // A wrong method does not end the search, since the same path may be listed again with another
    // one.
    if (r.method == method) return &r;
  }
  return nullptr;
}

}  // namespace brindor::voice_server
