/*
 * Settles three on/off choices and one control from the build kind, environment text and file
 * values, keeping beside each switch the text of what settled it. with_environment fills in the
 * variables, decide hands each switch's result to the next one's rule, and log_switches reports
 * the outcome. A switch whose predecessor is off is off before its own variable or file value is
 * looked at, so no override can lift it.
 */
#include "hud/switches.h"

#include <array>
#include <cstdlib>
#include <fmt/format.h>

#include "util/log.h"

namespace brindor::hud::switches {
namespace {

constexpr std::string_view kTarget = "brindor::hud::switches";

// Read in both directions, by text and by value. A value without a row here would never be parsed
// and would be logged as "none".
constexpr std::array<std::pair<std::string_view, KnownBad>, 4> kKnownBadNames{{
    {"flush_then_resize", KnownBad::FlushThenResize},
    {"bounds_without_radius", KnownBad::BoundsWithoutRadius},
    {"measured_resize", KnownBad::MeasuredResize},
    {"window_hit_rect", KnownBad::WindowHitRect},
}};

// "1" or "0" exactly, in a build that reads the variables.
std::optional<bool> override_from(const Inputs& inputs, const std::optional<std::string>& value) {
  // None means "no override", which is different from a forced off: an empty string or "true"
  // falls through to the file's value.
  if (!inputs.dev_or_audit || !value) return std::nullopt;
  if (*value == "1") return true;
  if (*value == "0") return false;
  return std::nullopt;
}

Switch from_variable(std::string_view name, bool on) { return {on, fmt::format("{}={}", name, on ? 1 : 0)}; }

Switch pill_switch(const Inputs& inputs) {
  // The condition tests whether an override is present, not what it holds, so a forced "0" enters
  // the branch and returns off with the variable named as the source.
  if (auto forced = override_from(inputs, inputs.native_env)) return from_variable(kNativeVariable, *forced);
  return {inputs.native_pill, "secrets.toml [ui] hud_native_pill"};
}

Switch stage_switch(const Inputs& inputs, const Switch& pill) {
  if (!pill.on) return {false, "native pill off"};
  if (auto forced = override_from(inputs, inputs.stage_env)) return from_variable(kStageVariable, *forced);
  if (inputs.native_stage) return {true, "secrets.toml [ui] hud_native_stage, default on"};
  return {false, "secrets.toml [ui] hud_native_stage = false, the rollback"};
}

Switch banners_switch(const Inputs& inputs, const Switch& stage) {
  if (!stage.on) return {false, "stage off"};
  if (auto forced = override_from(inputs, inputs.banners_env)) return from_variable(kBannersVariable, *forced);
  // Absent and false must stay apart: a missing key turns the banners on, and only a written false
  // turns them off.
  if (!inputs.banners_in_file) return {true, "secrets.toml [ui] hud_native_banners not in the file, the default"};
  if (*inputs.banners_in_file) return {true, "secrets.toml [ui] hud_native_banners = true in the file"};
  return {false,
          "secrets.toml [ui] hud_native_banners = false in the file: the rollback, typed or saved by a build before "
          "#398"};
}

std::optional<std::string> variable(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise, hence the temporary.
  // The result is copied because later changes to the environment may overwrite getenv's storage.
  // A variable set to nothing gives an empty string, not none.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string_view on_off(bool on) { return on ? "on" : "off"; }

}  // namespace

KnownBad known_bad_from(std::string_view text) {
  for (const auto& [name, value] : kKnownBadNames)
    if (name == text) return value;
  return KnownBad::None;
}

std::string_view known_bad_name(KnownBad value) {
  for (const auto& [name, known] : kKnownBadNames)
    if (known == value) return name;
  return "none";
}

Switches decide(const Inputs& inputs) {
  Switches out;
  out.pill = pill_switch(inputs);
  out.stage = stage_switch(inputs, out.pill);
  out.banners = banners_switch(inputs, out.stage);
  // Depends on the stage already decided above: with the stage off the control stays None,
  // whatever the variable names.
  if (out.stage.on && inputs.dev_or_audit && inputs.known_bad_env) out.known_bad = known_bad_from(*inputs.known_bad_env);
  return out;
}

void log_switches(const Switches& switches) {
  util::log::info(kTarget, "hud: native everyday pill {} ({})", on_off(switches.pill.on), switches.pill.source);
  util::log::info(kTarget, "hud: native stage {} ({})", on_off(switches.stage.on), switches.stage.source);
  if (switches.known_bad != KnownBad::None)
    util::log::warn(kTarget, "hud: stage known-bad control active: {}", known_bad_name(switches.known_bad));
  util::log::info(kTarget, "hud: native banners {} ({})", on_off(switches.banners.on), switches.banners.source);
}

Inputs with_environment(Inputs inputs) {
  inputs.native_env = variable(kNativeVariable);
  inputs.stage_env = variable(kStageVariable);
  inputs.banners_env = variable(kBannersVariable);
  inputs.known_bad_env = variable(kKnownBadVariable);
  return inputs;
}

}  // namespace brindor::hud::switches
