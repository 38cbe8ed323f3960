#include "platform/posix/forwarding_sinks.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace brindor::platform::posix {

namespace {

constexpr std::string_view kCombine = "module-combine-sink";
constexpr std::string_view kSlavesKey = "slaves=";
constexpr std::string_view kCardClass = "sound";

// The value of `slaves=` in a module's argument, quoted or not; none when absent.
std::optional<std::string> slaves_of(std::string_view argument) {
  for (size_t at = 0; (at = argument.find(kSlavesKey, at)) != std::string_view::npos; at += kSlavesKey.size()) {
    if (at > 0 && argument[at - 1] != ' ' && argument[at - 1] != '\t') continue;
    std::string_view rest = argument.substr(at + kSlavesKey.size());
    if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
      const char quote = rest.front();
      rest.remove_prefix(1);
      return std::string(rest.substr(0, rest.find(quote)));
    }
    return std::string(rest.substr(0, rest.find_first_of(" \t")));
  }
  return std::nullopt;
}

std::vector<std::string> split_names(std::string_view list) {
  std::vector<std::string> out;
  size_t begin = 0;
  while (begin <= list.size()) {
    const size_t comma = std::min(list.find(',', begin), list.size());
    if (comma > begin) out.emplace_back(list.substr(begin, comma - begin));
    begin = comma + 1;
  }
  return out;
}

// Who owns a stream: a client (true) or a module, by index; none for neither.
using Owner = std::pair<bool, uint32_t>;
std::optional<Owner> owner_of(const OwnedStream& s) {
  if (s.client != UINT32_MAX) return Owner{true, s.client};
  if (s.module != UINT32_MAX) return Owner{false, s.module};
  return std::nullopt;
}

// Where each sink passes its sound on to: the sinks it plays into, by index.
std::map<uint32_t, std::set<uint32_t>> forwards_of(const SinkSurvey& survey) {
  std::map<std::string_view, uint32_t> by_name;
  std::map<uint32_t, uint32_t> by_monitor;
  for (const auto& s : survey.sinks) {
    by_name.emplace(s.name, s.sink);
    by_monitor.emplace(s.monitor, s.sink);
  }
  std::map<uint32_t, std::set<uint32_t>> out;
  auto add = [&](uint32_t from, uint32_t into) {
    if (from != into) out[from].insert(into);
  };
  for (const auto& s : survey.sinks) {
    if (const auto it = by_name.find(s.master); !s.master.empty() && it != by_name.end()) add(s.sink, it->second);
  }
  // A module reads the sink it owns and the monitors its streams record from,
  // a client the monitors its streams record from...
  std::map<Owner, std::set<uint32_t>> read_by;
  for (const auto& s : survey.sinks) {
    if (s.module != UINT32_MAX) read_by[{false, s.module}].insert(s.sink);
  }
  for (const auto& r : survey.reads) {
    const auto owner = owner_of(r);
    if (!owner) continue;
    if (const auto it = by_monitor.find(r.device); it != by_monitor.end()) read_by[*owner].insert(it->second);
  }
  // ...and plays it into the sinks its sink inputs are on. A client that also
  // plays into a sink it records (a call sharing what the machine plays) is
  // no effects chain: it passes nothing on.
  std::set<Owner> into_itself;
  for (const auto& p : survey.plays) {
    const auto owner = owner_of(p);
    if (!owner || !owner->first) continue;
    if (const auto it = read_by.find(*owner); it != read_by.end() && it->second.contains(p.device)) into_itself.insert(*owner);
  }
  for (const auto& p : survey.plays) {
    const auto owner = owner_of(p);
    if (!owner || into_itself.contains(*owner)) continue;
    const auto it = read_by.find(*owner);
    if (it == read_by.end()) continue;
    for (const uint32_t from : it->second) add(from, p.device);
  }
  // A combine sink that is idle may hold no sink inputs: its argument names its sinks.
  for (const auto& m : survey.modules) {
    if (m.name != kCombine) continue;
    const auto owned = read_by.find({false, m.module});
    if (owned == read_by.end()) continue;
    const auto slaves = slaves_of(m.argument);
    for (const uint32_t combine : owned->second) {
      if (slaves) {
        for (const auto& name : split_names(*slaves)) {
          if (const auto it = by_name.find(name); it != by_name.end()) add(combine, it->second);
        }
      } else {
        // Without a list it plays into every card's sink.
        for (const auto& s : survey.sinks) {
          if (s.device_class == kCardClass) add(combine, s.sink);
        }
      }
    }
  }
  return out;
}

// The sink where `lead`'s sound ends up: it, or what it passes its sound on
// to, through sinks that pass theirs on, taking one that does not when there
// is one. A loop ends where it closes.
uint32_t end_of(const std::map<uint32_t, std::set<uint32_t>>& forwards, uint32_t lead) {
  uint32_t end = lead;
  std::set<uint32_t> seen;
  while (seen.insert(end).second) {
    const auto it = forwards.find(end);
    if (it == forwards.end() || it->second.empty()) break;
    const auto last = std::find_if(it->second.begin(), it->second.end(), [&](uint32_t s) { return !forwards.contains(s); });
    end = last != it->second.end() ? *last : *it->second.begin();
  }
  return end;
}

}  // namespace

std::vector<uint32_t> sinks_to_record(const SinkSurvey& survey, uint32_t lead_sink) {
  const auto forwards = forwards_of(survey);
  std::set<uint32_t> left_out;
  for (const auto& [from, into] : forwards) left_out.insert(from);
  const uint32_t end = end_of(forwards, lead_sink);
  // Each sink a sink copies its sound into holds it: one is enough, the lead's own when it is one of them.
  for (const auto& [from, into] : forwards) {
    if (into.size() < 2) continue;
    auto kept = into.find(end);
    if (kept == into.end() || left_out.contains(end))
      kept = std::find_if(into.begin(), into.end(), [&](uint32_t s) { return !left_out.contains(s); });
    for (const uint32_t s : into) {
      if (kept != into.end() && s != *kept) left_out.insert(s);
    }
  }
  std::vector<uint32_t> out;
  for (const auto& s : survey.sinks) {
    if (!left_out.contains(s.sink)) out.push_back(s.sink);
  }
  std::sort(out.begin(), out.end());
  const bool lead_known = std::any_of(survey.sinks.begin(), survey.sinks.end(),
                                      [&](const SinkNode& s) { return s.sink == lead_sink; });
  if (out.empty()) {
    if (lead_known) return {lead_sink};
    if (!survey.sinks.empty()) return {survey.sinks.front().sink};
    return {};
  }
  // Where the lead sink's sound ends up leads.
  if (const auto at = std::find(out.begin(), out.end(), end); at != out.end()) std::rotate(out.begin(), at, at + 1);
  return out;
}

}  // namespace brindor::platform::posix
