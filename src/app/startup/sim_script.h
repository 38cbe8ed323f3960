#pragma once
// A scripted run of the headless application, for end-to-end runs from
// outside the process (developer and audit builds only).
//
// BRINDOR_SIM_SCRIPT names a text file of steps, one per line, run in order
// on a thread of their own once the launch sequence is done ('#' starts a
// comment line):
//
//   sleep <ms>                           wait that long
//   invoke <command> [<json arguments>]  call a command as the "hud" window's page would
//   invoke_as <label> <command> [<json arguments>]
//                                        the same as the page of the window <label> would
//   wait_event <name> <timeout ms>       wait until the event <name> has been emitted
//                                        (counting from the previous wait_event of that name);
//                                        <name> may list alternatives, "transcript|voice_error",
//                                        and the first of them emitted ends the wait
//   wait_ready <timeout ms>              wait until the sidecar the launch started is ready
//   wait_idle <timeout ms>               wait until the recorder is back to idle (a take's
//                                        end, whatever its outcome; counted like wait_event)
//   key <keycode|name> down|up [flags]   one event on the sim keyboard: a modifier keycode (54 to 63)
//                                        changes the modifier flags to [flags]; any other key goes down
//                                        with [flags] held ("up" of such a key sends nothing); flags are
//                                        chord words joined by "+" (Control+Option, Fn) or a number
//   tap <binding>                        press a hotkey once, as the binding grammar spells it
//                                        (OptionDouble: two Option taps; Control+Cmd+KeyV: one chord)
//   keep <variable> <event> <member>     the variable takes the text member <member> of the payload
//                                        of the last <event> emitted that carried it as a text
//                                        ("keep take state_changed session_id"); invoke arguments name
//                                        it as ${<variable>}, replaced by its text as JSON string
//                                        content; a variable not kept yet fails the invoke step
//   menu <id>                            click the menu-bar menu's row or submenu entry <id> on the
//                                        main thread (the sim menu's, or the indicator's widget);
//                                        a disabled row does nothing
//   quit [<status>]                      ask the application to exit
//
// Key steps wait (up to 5 s) until the keyboard tap is switched on, then feed the sim keyboard
// one event at a time, 40 ms apart, each answered before the next. A key-down whose chord the
// application registered as a global shortcut goes to that registration instead (pressed and
// released; the step reports it "grabbed").
//
// BRINDOR_SIM_FRONT_APP_OUT names a file that holds, after every paste, the
// whole text the sim front application has received.
//
// BRINDOR_SIM_DIALOG_PATH names the location every file panel answers (open
// and save panels alike) instead of asking anyone; the run's panels are then
// the sim's, which record what was asked.
//
// BRINDOR_SIM_REPORT names a folder where the run reports what it saw:
//   events.jsonl   one {"event":..,"payload":..} line per emitted event the script follows
//   script.log     one line per step with its outcome ("ok", the command's reply or error)
//   menu.txt       the sim menu as a `menu` step found it, one row a line:
//                  <id> <item|check|separator|submenu> "<label>" enabled|disabled [checked|unchecked] [[<accelerator>]]
// A step that fails (bad line, command error, timeout) is logged and the script goes on; a
// wait that times out (wait_event, wait_ready, wait_idle) makes `quit` exit with status 3
// instead of the given one. BRINDOR_TEST_TIME_SCALE (a test run on a loaded machine)
// stretches those waits' timeouts by its factor; sleeps keep their length.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shell/app.h"

namespace brindor::app::startup::sim_script {

inline constexpr std::string_view kScriptVariable = "BRINDOR_SIM_SCRIPT";
inline constexpr std::string_view kReportVariable = "BRINDOR_SIM_REPORT";
inline constexpr std::string_view kFrontAppVariable = "BRINDOR_SIM_FRONT_APP_OUT";
inline constexpr std::string_view kDialogPathVariable = "BRINDOR_SIM_DIALOG_PATH";

struct Step {
  enum class Kind { Sleep, Invoke, WaitEvent, WaitReady, WaitIdle, Quit, Key, Tap, Keep, Menu };
  Kind kind = Kind::Sleep;
  std::string name;       // command, event names separated by '|', or a menu row id
  std::string json;       // invoke arguments, the kept member
  long long number = 0;   // ms, timeout or exit status
  uint16_t keycode = 0;   // key
  bool down = true;       // key
  uint64_t flags = 0;     // key
  std::string label = "hud";  // the window an invoke calls as
  std::string variable;       // keep
};

// Parses the script; a bad line answers its 1-based number and why.
std::expected<std::vector<Step>, std::string> parse(std::string_view text);

// Starts the script named by the environment, when there is one and the
// build is not a production build, and the front application's report.
// Returns at once.
void start_from_environment(shell::AppHandle app);

// Before the shell is built: file panels answer BRINDOR_SIM_DIALOG_PATH when
// it is set and the build is not a production build.
void script_file_panels_from_environment(platform::Platform& platform);

}  // namespace brindor::app::startup::sim_script
