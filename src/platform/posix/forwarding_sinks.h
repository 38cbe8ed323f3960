#pragma once
// Which sinks' monitors to record so that each sound is heard once. A sink
// that passes its sound on to another sink (a remap, an equaliser, echo
// cancellation, a combine sink, a loopback from its monitor) would have it
// counted once per sink it passes: such a sink is left out, and of the sinks
// a combine sink plays into only the first is kept. What a person plays
// straight into one of a combine sink's other sinks is then not heard: the
// price of hearing the combine's own sound once.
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

// A stream a module (not a client) owns: a sink input playing into `device`
// (a sink), or a source output recording from `device` (a source).
struct ModuleStream {
  uint32_t module = 0;
  uint32_t device = 0;
};

struct SinkSurvey {
  std::vector<SinkNode> sinks;
  std::vector<ModuleFacts> modules;
  std::vector<ModuleStream> plays;
  std::vector<ModuleStream> reads;
};

// The sinks to record, by index: first the one where the lead sink's sound
// ends up (the default sink, or what it passes its sound on to), then the
// others in index order. Never empty while a sink is known: when every one
// passes its sound on (a loop), the lead sink is recorded alone.
std::vector<uint32_t> sinks_to_record(const SinkSurvey& survey, uint32_t lead_sink);

}  // namespace brindor::platform::posix
