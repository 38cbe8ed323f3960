#pragma once
// How much of the HUD is drawn natively: the everyday pill, the stage that
// holds one canvas at the anchor, and the banners on that stage. Each switch
// needs the one before it. `decide` is pure; the launch evaluates it once,
// logs it and keeps the result for the life of the process.
//
// The variables count only in developer and audit builds. Also the stage's KnownBad control. The launch's
// app/hud_native::evaluate_switches evaluates and logs them and manages HudNative.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindor::hud::switches {

inline constexpr std::string_view kNativeVariable = "MERLOW_HUD_NATIVE";
inline constexpr std::string_view kStageVariable = "MERLOW_HUD_NATIVE_STAGE";
inline constexpr std::string_view kBannersVariable = "MERLOW_HUD_NATIVE_BANNERS";
inline constexpr std::string_view kKnownBadVariable = "MERLOW_HUD_KNOWN_BAD";

// A stage workaround control, fixed for the process.
enum class KnownBad : uint8_t {
  None = 0,
  FlushThenResize = 1,      // a new frame in two flushed steps: the new look first, then the size
  BoundsWithoutRadius = 2,  // recognised and logged only
  MeasuredResize = 3,       // the window takes the drawn size instead of the canvas
  WindowHitRect = 4,        // the whole window counts as clickable
};
// Any text but the four names reads as None.
KnownBad known_bad_from(std::string_view text);
std::string_view known_bad_name(KnownBad value);

struct Inputs {
  bool dev_or_audit = false;  // only these builds read the variables
  std::optional<std::string> native_env;
  std::optional<std::string> stage_env;
  std::optional<std::string> banners_env;
  std::optional<std::string> known_bad_env;
  bool native_pill = true;   // [ui] hud_native_pill
  bool native_stage = true;  // [ui] hud_native_stage
  // [ui] hud_native_banners as the file holds it; none when the key is absent.
  std::optional<bool> banners_in_file;
};

struct Switch {
  bool on = false;
  std::string source;
  bool operator==(const Switch&) const = default;
};

struct Switches {
  Switch pill;
  Switch stage;
  Switch banners;
  KnownBad known_bad = KnownBad::None;
  bool operator==(const Switches&) const = default;
};

Switches decide(const Inputs& inputs);
// The three info lines, in the order pill, stage, banners, and the
// known-bad warning when one is active.
void log_switches(const Switches& switches);
// The variables of this process read into `inputs`.
Inputs with_environment(Inputs inputs);

}  // namespace brindor::hud::switches
