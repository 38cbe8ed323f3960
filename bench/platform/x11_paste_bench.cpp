// The paste's own time on a private Xvfb: the CLIPBOARD write, the Ctrl+V
// keystroke and the fixture window receiving the text, without the settle
// and chord-release waits the paste adds on purpose.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/key_synth.h"
#include "platform/x11/x11_desktop.h"
#include "x11_session.h"
#include "smoke.h"
#include "support/run_tag.h"

namespace {

using brindor::platform::testing::FixtureWindow;
using brindor::platform::testing::XvfbServer;

// Times a clipboard write and a synthetic keystroke up to the moment the pasted text shows up in
// the fixture window's record file. The growth of that file is the only sign of completion, so a
// pass spins until it has gained as many bytes as the text has. Server, window and desktop are set
// up once, outside the timed loop, and the record's folder is removed after the window and the
// desktop are gone.
constexpr uint16_t kVKeycode = 9;

// A record that does not exist yet counts as 0 bytes instead of throwing.
uintmax_t size_of(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

void BM_X11PasteIntoWindow(benchmark::State& state) {
  auto server = XvfbServer::start();
  if (!server) {
    state.SkipWithError("Xvfb cannot start here");
    return;
  }
  const auto dir = std::filesystem::temp_directory_path() / (brindor::testing::run_tagged("brindor-bench-x11-") + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto record = dir / "front.txt";
  {
    auto front = FixtureWindow::start(*server, "BrindorFixture", record);
    auto desktop = brindor::platform::x11::open_desktop(server->display());
    if (!front || !desktop) {
      state.SkipWithError("no fixture window or X11 desktop");
      return;
    }
    const std::string text = "a dictated sentence of ordinary length, pasted into the window in front.";
    for (auto _ : state) {
      // Must be read before the paste, or a quick one would already be included and the wait would
      // not end. The text is 72 bytes, so a pass that starts at 144 waits for 216.
      const auto before = size_of(record);
      if (!desktop->pasteboard->write_text(text, true)) state.SkipWithError("clipboard write failed");
      if (!desktop->key_synth->post_keystroke(kVKeycode, brindor::platform::kFlagCommand)) {
        state.SkipWithError("keystroke failed");
      }
      while (size_of(record) < before + text.size()) std::this_thread::yield();
    }
    desktop.reset();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_X11PasteIntoWindow)->Unit(benchmark::kMillisecond)->Iterations(brindor::bench::iterations(200))->Repetitions(brindor::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
