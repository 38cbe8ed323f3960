#pragma once
// The user's control of the statistics: the two switches, the launch pass
// that mints the install id, queues the day's heartbeat and starts the
// worker, the consent record, delete-my-data and the id reset, and the gates
// under which the launch, onboarding and the terms acceptance run the pass.
//
// Every operation here takes the handle it changes; the callers force it
// into being (producers of jobs never do).
//
// Switching off waits on the send lock for a batch in flight. run_gated_pass is the gate the launch and
// complete_onboarding run the pass through. Only these operations and the statistics commands force the
// handle (force_telemetry); the commands reach it through app::commands::Services::telemetry (tests give their
// own).
#include <functional>
#include <string_view>

#include "telemetry/worker.h"

namespace brindor::core::secrets {
struct Secrets;
}

namespace brindor::telemetry {

inline constexpr std::string_view kDeleteDataLine = "telemetry: delete-my-data — retiring install_id, minting fresh";

// Stores the usage switch. On: runs the launch pass when the user counts as
// set up and a project key is built in. Off: returns only once no batch that
// saw the switch on is still being sent.
void set_enabled(Telemetry& t, bool on, bool set_up);
// The same for the performance switch.
void set_performance_enabled(Telemetry& t, bool on, bool set_up);

void launch_pass(Telemetry& t);
// Nothing for an empty version or during a synthetic run.
void record_consent(Telemetry& t, std::string_view terms_version);
// Fresh id, today's install date, no rollup, no heartbeats, no last launch;
// the switches, the consents and the failure bookkeeping stay.
void delete_data(Telemetry& t);
// As delete_data, but the rollup buckets stay.
void reset_id(Telemetry& t);

// Onboarding completed, a non-blank cloud key, or the current terms accepted.
bool counts_as_set_up(const core::secrets::Secrets& settings, bool terms_current);

// Who asks for the launch pass: the launch and the terms acceptance also need the user set up.
enum class PassGate { Launch, Onboarding, TermsAccepted };

struct GateFacts {
  bool set_up = false;
  bool terms_current = false;
};

// Outside a synthetic run, forces the handle, reads the usage switch under
// the store lock and runs the launch pass when a project key is built in, the
// gate's set-up rule holds and the current terms are accepted or usage is on.
// Answers whether the pass ran.
bool run_gated_pass(const std::function<Telemetry&()>& handle, PassGate gate, const GateFacts& facts);

}  // namespace brindor::telemetry
