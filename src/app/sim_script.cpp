/*
 * Drives the application from a text script named by an environment variable, in builds other than
 * production. The script is parsed in full before anything runs, then a detached thread carries
 * out its steps one after another: sleeps, command calls, waits and a quit. Listeners on the
 * application's events feed a shared EventLog, and the wait steps consume what it has counted.
 * With a report folder set, events go to events.jsonl and each step's outcome to script.log. A
 * separate hook writes out the text that the simulated workspace receives, with or without a
 * script.
 */
#include "app/sim_script.h"

#include <condition_variable>
#include <expected>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/app_context.h"
#include "core/config.h"
#include "inference/inference_process.h"
#include "platform/platform.h"
#include "platform/sim/sim_workspace.h"
#include "util/atomic_write.h"
#include "util/json.h"
#include "util/log.h"
#include "util/thread.h"
#include "util/text.h"

namespace brindor::sim_script {

namespace {

constexpr std::string_view kTarget = "brindor::sim_script";
// Events a script may wait for, and that the report records.
constexpr std::string_view kFollowed[] = {"state_changed", "transcript", "voice_error", "capture_cue",
                                          "inference_status", "long_recording_leftovers"};

constexpr std::string_view kStateEvent = "state_changed";
// The count of state changes to idle, kept beside the events' own.
constexpr std::string_view kIdleKey = "state_changed:idle";

// A payload that does not parse, is no object or has no string under "state" counts as not idle.
bool is_idle(const std::string& payload) {
  auto json = util::parse_lenient(payload);
  if (!json || !json->is_object()) return false;
  auto state = json->find("state");
  return state != json->end() && state->is_string() && state->get<std::string>() == "idle";
}

// Takes digits only, so an empty text, "-5" and "1.5" all answer nothing. For "250" the value
// grows 2, 25, 250.
std::optional<long long> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::string_view trim(std::string_view s) { return util::trim_ascii(s); }

// Counts emitted events by name and writes them to the report.
class EventLog {
 public:
  explicit EventLog(std::optional<std::filesystem::path> report) : report_(std::move(report)) {}

  // Called by the event listeners while the script's thread may be waiting. One lock covers both
  // the counts and the append to the file, so lines from different emitters do not mix.
  void record(const std::string& name, const std::string& payload) {
    {
      std::lock_guard lock(mu_);
      ++counts_[name];
      // An idle change counts under both keys. A wait_event on state_changed and a wait_idle
      // therefore each have their own count and do not use up one another's.
      if (name == kStateEvent && is_idle(payload)) ++counts_[std::string(kIdleKey)];
      if (report_) {
        std::ofstream out(*report_ / "events.jsonl", std::ios::app);
        // The payload goes in as it stands, as JSON text already; only the name needs quoting.
        out << fmt::format("{{\"event\":{},\"payload\":{}}}\n", util::Json(name).dump(), payload);
      }
    }
    // Notified after the lock is released, so a woken waiter does not run straight into it.
    cv_.notify_all();
  }

  // The first of `names` emitted since its previous wait, or nothing at the timeout.
  std::optional<std::string> wait_for_any(const std::vector<std::string>& names, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    std::optional<std::string> seen;
    auto arrived = [&] {
      // The order of `names` decides, not the order of arrival: with both pending,
      // "transcript|voice_error" takes transcript and leaves voice_error for a later wait.
      for (const auto& name : names) {
        if (counts_[name] > consumed_[name]) {
          seen = name;
          return true;
        }
      }
      return false;
    };
    // The predicate runs under the lock, so `seen` and the counts agree when the wait returns. At
    // the timeout nothing is consumed.
    if (!cv_.wait_for(lock, timeout, arrived)) return std::nullopt;
    ++consumed_[*seen];
    return seen;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, long long> counts_;
  // Never exceeds counts_ for the same name; the difference is what waits can still take.
  std::map<std::string, long long> consumed_;
  std::optional<std::filesystem::path> report_;
};

void note(const std::optional<std::filesystem::path>& report, const std::string& line) {
  util::log::info(kTarget, "sim script: {}", line);
  if (!report) return;
  std::ofstream out(*report / "script.log", std::ios::app);
  out << line << "\n";
}

// Splits "a|b" into "a" and "b"; a text without a bar comes back as the one entry. Empty entries
// do not arrive here, since parse refuses them.
std::vector<std::string> alternatives(std::string_view names) {
  std::vector<std::string> out;
  for (;;) {
    auto bar = names.find('|');
    // Without a bar the length is npos, which takes all that remains.
    out.emplace_back(names.substr(0, bar));
    if (bar == std::string_view::npos) return out;
    names.remove_prefix(bar + 1);
  }
}

// Polls, since readiness is not among the followed events. The context is looked up anew in each
// round because it may not be managed yet when the script starts.
bool sidecar_ready_within(shell::AppHandle app, std::chrono::milliseconds limit) {
  constexpr auto kStep = std::chrono::milliseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto ctx = app.try_state<AppContext>();
    if (ctx && ctx->sidecar && ctx->sidecar->is_ready()) return true;
    // Tested after the readiness check, so a limit of 0 still looks once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kStep);
  }
}

// Runs on the script's own thread, where sleeps and waits may block. A script without a quit step
// simply ends, and the application goes on.
void run(shell::AppHandle app, std::vector<Step> steps, std::optional<std::filesystem::path> report) {
  // Shared with the listeners, which can still be called after this function has returned.
  auto events = std::make_shared<EventLog>(report);
  // Registered before the first step, so that events a step causes are counted even when they
  // arrive before the wait for them.
  for (auto name : kFollowed) {
    app.listen(std::string(name), [events](const shell::Event& e) { events->record(e.name, e.payload.text()); });
  }
  // Sticks once set: a timeout does not stop the script, but the quit step then reports it.
  bool timed_out = false;
  for (const auto& step : steps) {
    switch (step.kind) {
      case Step::Kind::Sleep:
        std::this_thread::sleep_for(std::chrono::milliseconds(step.number));
        note(report, fmt::format("sleep {} ok", step.number));
        break;
      case Step::Kind::Invoke: {
        auto args = util::parse_lenient(step.json.empty() ? "{}" : step.json);
        // Blocks until the command has answered. An error reply is noted and the script goes on;
        // it does not count as a timeout.
        auto reply = app.invoke("hud", step.name, args.value_or(util::Json::object())).get();
        note(report, fmt::format("invoke {} {} {}", step.name, reply ? "ok" : "error",
                                 reply ? reply->text() : reply.error().text()));
        break;
      }
      case Step::Kind::WaitEvent: {
        auto seen = events->wait_for_any(alternatives(step.name), std::chrono::milliseconds(step.number));
        timed_out = timed_out || !seen;
        note(report, fmt::format("wait_event {} {}", step.name, seen ? "ok " + *seen : "timeout"));
        break;
      }
      case Step::Kind::WaitIdle: {
        const auto limit = std::chrono::milliseconds(step.number);
        // An idle change that came before this step and was not yet consumed satisfies it at once.
        const bool idle = events->wait_for_any({std::string(kIdleKey)}, limit).has_value();
        timed_out = timed_out || !idle;
        note(report, fmt::format("wait_idle {}", idle ? "ok" : "timeout"));
        break;
      }
      case Step::Kind::WaitReady: {
        const bool ready = sidecar_ready_within(app, std::chrono::milliseconds(step.number));
        timed_out = timed_out || !ready;
        note(report, fmt::format("wait_ready {}", ready ? "ok" : "timeout"));
        break;
      }
      case Step::Kind::Quit:
        note(report, fmt::format("quit {}", timed_out ? 3 : step.number));
        // Any earlier timeout overrides the script's own status: "quit 0" after a timed-out wait
        // exits with 3. Steps after the quit are not run.
        app.exit(timed_out ? 3 : static_cast<int>(step.number));
        return;
    }
  }
}

}  // namespace

// The first bad line refuses the whole script, so no step runs from a script with a mistake in it.
// A line is a verb, a space and the rest, as in "wait_event transcript|voice_error 5000".
std::expected<std::vector<Step>, std::string> parse(std::string_view text) {
  std::vector<Step> steps;
  std::istringstream in{std::string(text)};
  int line_no = 0;
  for (std::string raw; std::getline(in, raw);) {
    // Blank lines and comments count too, so the number in an error matches the script as an
    // editor shows it.
    ++line_no;
    // A view into `raw`, valid for this round only; what a step keeps is copied into its own
    // strings.
    auto line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    auto space = line.find(' ');
    auto verb = line.substr(0, space);
    auto rest = space == std::string_view::npos ? std::string_view{} : trim(line.substr(space + 1));
    auto bad = [&](std::string_view why) {
      return std::unexpected(fmt::format("line {}: {}", line_no, why));
    };
    Step step;
    if (verb == "sleep") {
      auto ms = number(rest);
      if (!ms) return bad("sleep needs milliseconds");
      step = {Step::Kind::Sleep, {}, {}, *ms};
    } else if (verb == "invoke") {
      auto sp = rest.find(' ');
      step = {Step::Kind::Invoke, std::string(rest.substr(0, sp)), {}, 0};
      // All after the command's name is one JSON text, spaces included. Left empty, it becomes an
      // empty object when the step runs.
      if (sp != std::string_view::npos) step.json = std::string(trim(rest.substr(sp + 1)));
      if (step.name.empty()) return bad("invoke needs a command");
      if (!step.json.empty() && !util::parse_lenient(step.json)) return bad("invoke arguments are not JSON");
    } else if (verb == "wait_event") {
      auto sp = rest.find(' ');
      // Without a space there is a name but no timeout, which is refused like a timeout that is no
      // number.
      auto ms = sp == std::string_view::npos ? std::nullopt : number(trim(rest.substr(sp + 1)));
      if (!ms) return bad("wait_event needs a name and a timeout");
      // Catches "|a", "a|" and "a||b", so that no wait is set on an empty name.
      if (rest.substr(0, sp).starts_with('|') || rest.substr(0, sp).ends_with('|') ||
          rest.substr(0, sp).find("||") != std::string_view::npos) {
        return bad("wait_event has an empty alternative");
      }
      step = {Step::Kind::WaitEvent, std::string(rest.substr(0, sp)), {}, *ms};
    } else if (verb == "wait_ready" || verb == "wait_idle") {
      auto ms = number(rest);
      if (!ms) return bad(fmt::format("{} needs a timeout", verb));
      step = {verb == "wait_ready" ? Step::Kind::WaitReady : Step::Kind::WaitIdle, {}, {}, *ms};
    } else if (verb == "quit") {
      auto code = rest.empty() ? std::optional<long long>(0) : number(rest);
      if (!code) return bad("quit takes a status");
      step = {Step::Kind::Quit, {}, {}, *code};
    } else {
      return bad(fmt::format("unknown step {}", verb));
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

namespace {

// Works only when the platform's workspace is the simulated one; with another workspace the cast
// gives null and nothing is hooked up.
void report_front_app(shell::AppHandle app) {
  auto out = config::env_text(kFrontAppVariable);
  if (!out || out->empty()) return;
  auto platform = app.try_state<platform::Platform>();
  auto* workspace = platform ? dynamic_cast<platform::SimWorkspace*>(platform->workspace.get()) : nullptr;
  if (!workspace) return;
  // The path is captured by value because the callback outlives this function. Each text received
  // goes to the same path.
  workspace->on_receive([path = std::filesystem::path(*out)](const platform::RunningApp&, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (auto written = util::atomic_write(path, text); !written) {
      util::log::warn(kTarget, "sim script: front application report not written: {}", written.error().message);
    }
  });
}

}  // namespace

void start_from_environment(shell::AppHandle app) {
  // Comes before any variable is read, so a production build ignores them all.
  if (config::flavour() == config::Flavour::Production) return;
  // Hooked up before the script is looked for, since it depends on a variable of its own.
  report_front_app(app);
  auto path = config::env_text(kScriptVariable);
  if (!path || path->empty()) return;
  std::ifstream in(*path);
  if (!in) {
    // An unreadable or refused script is logged, and the application goes on without it.
    util::log::error(kTarget, "sim script: cannot read {}", *path);
    return;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  auto steps = parse(ss.str());
  if (!steps) {
    util::log::error(kTarget, "sim script: {}", steps.error());
    return;
  }
  std::optional<std::filesystem::path> report;
  if (auto dir = config::env_text(kReportVariable); dir && !dir->empty()) {
    report = std::filesystem::path(*dir);
    std::error_code ec;
    std::filesystem::create_directories(*report, ec);
  }
  auto thread = util::spawn_named("sim-script", [app, steps = std::move(*steps), report]() mutable {
    run(app, std::move(steps), report);
  });
  // Nobody joins the thread; it owns its handle, steps and report path, so nothing here has to
  // outlive this call.
  if (thread) thread->detach();
}

}  // namespace brindor::sim_script
