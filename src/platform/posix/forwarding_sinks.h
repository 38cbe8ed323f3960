#pragma once
// Which sinks' monitors to record so that each sound is heard once. A sink
// that passes its sound on to another sink (a remap, an equaliser, echo
// cancellation, a combine sink, a loopback from its monitor, or a client
// that records its monitor and plays the result into another sink, one that
// plays into the sink it records too aside) would
// have it counted once per sink it passes: such a sink is left out, and of
// the sinks a combine sink plays into only one is kept: the one where the
// default sink's sound ends up when it is among them, else the first. What a
// person plays straight into one of a combine sink's other sinks is then not
// heard: the price of hearing the combine's own sound once.
//
// Plain facts in, a list out: the pulse side gathers the facts.
#include <cstdint>
#include <string>
#include <vector>

namespace brindor::platform::posix {

struct SinkNode {
  uint32_t sink = 0;
  uint32_t monitor = 0;
  std::string monitor_name;
  uint32_t module = UINT32_MAX;  // the module that owns it, or none
  std::string name;
  std::string master;        // device.master_device: the sink a filter plays into
  std::string device_class;  // device.class: "sound" for a card's sink
};

struct ModuleFacts {
  uint32_t module = 0;
  std::string name;      // "module-combine-sink"
  std::string argument;  // as loaded: "sink_name=both slaves=a,b"
};

// A stream of a module, or of a client other than the recorder: a sink input
// playing into `device` (a sink), or a source output recording from `device`
// (a source). A client's stream names its client; a module's has none.
struct OwnedStream {
  uint32_t module = UINT32_MAX;
  uint32_t device = 0;
  uint32_t client = UINT32_MAX;
};

struct SinkSurvey {
  std::vector<SinkNode> sinks;
  std::vector<ModuleFacts> modules;
  std::vector<OwnedStream> plays;
  std::vector<OwnedStream> reads;
};

// The sinks to record, by index: first the one where the lead sink's sound
// ends up (the default sink, or what it passes its sound on to), then the
// others in index order. Never empty while a sink is known: when every one
// passes its sound on (a loop), the lead sink is recorded alone.
std::vector<uint32_t> sinks_to_record(const SinkSurvey& survey, uint32_t lead_sink);

}  // namespace brindor::platform::posix
