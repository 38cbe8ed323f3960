#include "models/trace_test.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "inference/endpoints.h"
#include "telemetry/trace.h"
#include "util/json.h"
#include "util/log.h"
#include "util/read_file.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace brindor::models::trace_test {

namespace {

using util::Json;
namespace trace = telemetry::trace;

constexpr std::string_view kTarget = "trace_test";
constexpr std::string_view kIgnored = "trace_test: MERLOW_TRACE_SPEC ignored (not a .dev build)";
constexpr std::string_view kCannotRead = "trace_test: cannot read spec {}: {}";
constexpr std::string_view kNeverReady = "trace_test: inference never became ready; aborting";
constexpr std::string_view kClientFailed = "trace_test: case {}: client build failed: {}";
constexpr std::string_view kUnloadUnavailable =
    "trace_test: case {}: /test/unload unavailable ({}); continuing without forced unload";
constexpr std::string_view kRestartFailed = "trace_test: case {}: restart failed: {}";
constexpr std::string_view kRetrying =
    "trace_test: case {} press {}/{} cancelled by an external Esc; retrying once (keep hands off the keyboard during "
    "the gate)";
constexpr std::string_view kPressDone = "trace_test: case {} press {}/{} done";
constexpr std::string_view kWriteFailed = "trace_test: write {} failed: {}";
constexpr std::string_view kComplete = "trace_test: complete, {} traces -> {}";

constexpr Millis kReadyPoll{500};
constexpr Millis kReadyLimit{120000};
constexpr Millis kIdlePoll{100};
constexpr Millis kIdleLimit{60000};
constexpr Millis kUnloadPause{300};
constexpr uint64_t kDefaultSettleMs = 750;

// ---------------------------------------------------------------- the case file

struct Member {
  std::string_view name;
  bool required;
};

// The members of an object or a list form, by name; absent optional members are null.
std::expected<Json, std::string> members_of(const Json& value, std::initializer_list<Member> members,
                                            std::string_view what) {
  Json out = Json::object();
  if (value.is_array()) {
    size_t required = 0;
    for (const auto& m : members) required += m.required ? 1 : 0;
    if (value.size() < required || value.size() > members.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected {} with {} to {} elements", value.size(), what,
                                         required, members.size()));
    }
    size_t i = 0;
    for (const auto& m : members) out[std::string(m.name)] = i < value.size() ? value[i++] : Json(nullptr);
    return out;
  }
  if (!value.is_object()) return std::unexpected(fmt::format("invalid type, expected {}", what));
  for (const auto& m : members) {
    auto it = value.find(m.name);
    if (it == value.end() && m.required) return std::unexpected(fmt::format("missing field `{}`", m.name));
    out[std::string(m.name)] = it == value.end() ? Json(nullptr) : *it;
  }
  return out;
}

std::expected<uint64_t, std::string> unsigned_of(const Json& value, std::string_view name, uint64_t max) {
  if (!value.is_number_unsigned() || value.get<uint64_t>() > max) {
    return std::unexpected(fmt::format("invalid value for `{}`: expected an unsigned integer up to {}", name, max));
  }
  return value.get<uint64_t>();
}

std::expected<std::string, std::string> text_of(const Json& value, std::string_view name) {
  if (!value.is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", name));
  return value.get<std::string>();
}

std::expected<TraceCase, std::string> case_of(const Json& value) {
  auto m = members_of(value,
                      {{"name", true}, {"presses", true}, {"duration_ms", true}, {"pre", false}, {"settle_ms", false}},
                      "struct TraceCase");
  if (!m) return std::unexpected(m.error());
  TraceCase c;
  auto name = text_of((*m)["name"], "name");
  if (!name) return std::unexpected(name.error());
  c.name = std::move(*name);
  auto presses = unsigned_of((*m)["presses"], "presses", std::numeric_limits<uint32_t>::max());
  if (!presses) return std::unexpected(presses.error());
  c.presses = static_cast<uint32_t>(*presses);
  auto duration = unsigned_of((*m)["duration_ms"], "duration_ms", std::numeric_limits<uint64_t>::max());
  if (!duration) return std::unexpected(duration.error());
  c.duration_ms = *duration;
  if (!(*m)["pre"].is_null()) {
    auto pre = text_of((*m)["pre"], "pre");
    if (!pre) return std::unexpected(pre.error());
    c.pre = std::move(*pre);
  }
  if (!(*m)["settle_ms"].is_null()) {
    auto settle = unsigned_of((*m)["settle_ms"], "settle_ms", std::numeric_limits<uint64_t>::max());
    if (!settle) return std::unexpected(settle.error());
    c.settle_ms = *settle;
  }
  return c;
}

// ---------------------------------------------------------------- the output

std::expected<void, std::string> write_directly(const std::string& path, std::string_view bytes) {
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(std::string(std::strerror(errno)));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string serialise(const std::vector<trace::TraceRecord>& records) {
  try {
    util::OrderedJson list = util::OrderedJson::array();
    for (const auto& record : records) list.push_back(record.to_json());
    return list.dump(2);
  } catch (const std::exception&) {
    return "[]";
  }
}

bool is_cancel(std::string_view outcome) {
  return outcome == "cancelled:esc" || outcome == "cancelled:pill_x" || outcome == "cancelled:prompt";
}

// ---------------------------------------------------------------- the run

// One run's steps, each scheduling the next on the timer.
class Run : public std::enable_shared_from_this<Run> {
 public:
  Run(std::shared_ptr<Host> host, std::shared_ptr<Timer> timer, TraceSpec spec)
      : host_(std::move(host)), timer_(std::move(timer)), spec_(std::move(spec)) {}

  void wait_ready(Millis waited) {
    if (host_->sidecar_ready()) {
      address_ = host_->sidecar_address();
      return prepare(0);
    }
    timer_->after(kReadyPoll, [self = shared_from_this(), waited] {
      const Millis now = waited + kReadyPoll;
      if (now > kReadyLimit) {
        util::log::error(kTarget, fmt::runtime(kNeverReady));
        return self->host_->exit(3);
      }
      self->wait_ready(now);
    });
  }

 private:
  const TraceCase& current(size_t index) const { return spec_.cases[index]; }

  void prepare(size_t index) {
    if (index == spec_.cases.size()) return finish();
    const std::string pre = current(index).pre.value_or("");
    if (pre == "unload_model") return later_blocking([self = shared_from_this(), index] { self->unload(index); });
    if (pre == "restart_sidecar") return later_blocking([self = shared_from_this(), index] { self->restart(index); });
    press(index, 1, 1);
  }

  void unload(size_t index) {
    const auto& c = current(index);
    auto outcome = host_->unload_model(address_);
    if (!outcome) {
      util::log::warn(kTarget, fmt::runtime(kClientFailed), c.name, outcome.error());
      return prepare(index + 1);
    }
    if (!outcome->answered) {
      util::log::warn(kTarget, fmt::runtime(kUnloadUnavailable), c.name, outcome->cause);
      return press(index, 1, 1);
    }
    timer_->after(kUnloadPause, [self = shared_from_this(), index] { self->press(index, 1, 1); });
  }

  void restart(size_t index) {
    const auto& c = current(index);
    if (auto restarted = host_->restart_sidecar(); !restarted) {
      util::log::error(kTarget, fmt::runtime(kRestartFailed), c.name, restarted.error());
      return prepare(index + 1);
    }
    press(index, 1, 1);
  }

  void press(size_t index, uint32_t number, int attempt) {
    const auto& c = current(index);
    if (number > c.presses) return prepare(index + 1);
    trace::set_case(c.name);
    later_blocking([self = shared_from_this(), index, number, attempt] {
      self->host_->begin_take();
      self->timer_->after(Millis(self->current(index).duration_ms), [self, index, number, attempt] {
        self->timer_->blocking([self, index, number, attempt] {
          self->host_->stop_take();
          self->wait_idle(index, number, attempt, Millis(0));
        });
      });
    });
  }

  void wait_idle(size_t index, uint32_t number, int attempt, Millis waited) {
    if (!host_->dictation_idle() && waited < kIdleLimit) {
      timer_->after(kIdlePoll, [self = shared_from_this(), index, number, attempt, waited] {
        self->wait_idle(index, number, attempt, waited + kIdlePoll);
      });
      return;
    }
    const uint64_t settle = current(index).settle_ms.value_or(kDefaultSettleMs);
    if (settle == 0) return look_back(index, number, attempt);
    timer_->after(Millis(settle), [self = shared_from_this(), index, number, attempt] {
      self->look_back(index, number, attempt);
    });
  }

  void look_back(size_t index, uint32_t number, int attempt) {
    const auto& c = current(index);
    const auto records = trace::collected();
    if (attempt == 1 && !records.empty() && is_cancel(records.back().outcome)) {
      trace::pop_last_collected();
      util::log::warn(kTarget, fmt::runtime(kRetrying), c.name, number, c.presses);
      return press(index, number, 2);
    }
    util::log::info(kTarget, fmt::runtime(kPressDone), c.name, number, c.presses);
    press(index, number + 1, 1);
  }

  void finish() {
    trace::set_case("");
    const auto records = trace::take_collected();
    const std::string bytes = serialise(records);
    if (auto written = write_directly(spec_.output, bytes); !written) {
      util::log::error(kTarget, fmt::runtime(kWriteFailed), spec_.output, written.error());
      return host_->exit(2);
    }
    util::log::info(kTarget, fmt::runtime(kComplete), records.size(), spec_.output);
    host_->exit(0);
  }

  // A step that may block, off the timer's thread.
  void later_blocking(std::function<void()> job) { timer_->blocking(std::move(job)); }

  std::shared_ptr<Host> host_;
  std::shared_ptr<Timer> timer_;
  TraceSpec spec_;
  std::string address_;
};

}  // namespace

std::expected<TraceSpec, std::string> parse_spec(std::string_view text) {
  auto parsed = util::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error().message);
  auto m = members_of(*parsed, {{"output", true}, {"cases", true}}, "struct TraceSpec");
  if (!m) return std::unexpected(m.error());
  TraceSpec spec;
  auto output = text_of((*m)["output"], "output");
  if (!output) return std::unexpected(output.error());
  spec.output = std::move(*output);
  const Json& cases = (*m)["cases"];
  if (!cases.is_array()) return std::unexpected(std::string("invalid type for `cases`: expected a sequence"));
  for (const auto& item : cases) {
    auto c = case_of(item);
    if (!c) return std::unexpected(c.error());
    spec.cases.push_back(std::move(*c));
  }
  return spec;
}

void RuntimeTimer::after(Millis delay, std::function<void()> job) {
  if (auto runtime = runtime_.lock()) (void)runtime->run_after(delay, std::move(job));
}

void RuntimeTimer::blocking(std::function<void()> job) {
  if (auto runtime = runtime_.lock()) runtime->spawn_blocking(std::move(job));
}

void ManualTimer::after(Millis delay, std::function<void()> job) {
  std::lock_guard lock(mu_);
  jobs_.push_back({now_ + delay, next_order_++, std::move(job)});
}

void ManualTimer::advance(Millis by) {
  Millis target;
  {
    std::lock_guard lock(mu_);
    target = now_ + by;
  }
  for (;;) {
    std::function<void()> run;
    {
      std::lock_guard lock(mu_);
      auto next = std::min_element(jobs_.begin(), jobs_.end(), [](const Job& a, const Job& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
      });
      if (next == jobs_.end() || next->due > target) {
        now_ = target;
        return;
      }
      now_ = next->due;
      run = std::move(next->run);
      jobs_.erase(next);
    }
    run();
  }
}

Millis ManualTimer::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

size_t ManualTimer::pending() const {
  std::lock_guard lock(mu_);
  return jobs_.size();
}

std::expected<Host::Unload, std::string> unload_through_sidecar(std::string_view address) {
  auto client = inference::sidecar_client(std::nullopt);
  if (!client) return std::unexpected(client.error());
  auto unloaded = inference::endpoints::test_unload(address);
  if (!unloaded) return Host::Unload{false, unloaded.error()};
  return Host::Unload{true, {}};
}

void start(std::shared_ptr<Host> host, std::shared_ptr<Timer> timer, TraceSpec spec) {
  trace::COLLECT.store(true);
  auto run = std::make_shared<Run>(std::move(host), timer, std::move(spec));
  timer->after(Millis(0), [run] { run->wait_ready(Millis(0)); });
}

void maybe_spawn_trace_test(bool developer_build, const std::function<std::shared_ptr<Host>()>& make_host,
                            std::shared_ptr<Timer> timer) {
  const char* value = std::getenv(kSpecVariable.data());
  if (!value || !util::is_valid_utf8(value)) return;
  if (!developer_build) {
    util::log::warn(kTarget, fmt::runtime(kIgnored));
    return;
  }
  const std::string path(value);
  auto text = util::read_file(path);
  if (!text) {
    util::log::error(kTarget, fmt::runtime(kCannotRead), path, std::strerror(text.error()));
    return;
  }
  auto spec = parse_spec(*text);
  if (!spec) {
    util::log::error(kTarget, fmt::runtime(kCannotRead), path, spec.error());
    return;
  }
  start(make_host(), std::move(timer), std::move(*spec));
}

}  // namespace brindor::models::trace_test
