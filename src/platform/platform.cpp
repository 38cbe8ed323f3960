#include "platform/platform.h"

#include "platform/posix/linux_system_facts.h"
#include "platform/posix/posix_system_tools.h"
#include "platform/posix/queue_main_loop.h"
#include "platform/sim/sim_accessibility.h"
#include "platform/sim/sim_audio_host.h"
#include "platform/sim/sim_key_synth.h"
#include "platform/sim/sim_keyboard_tap.h"
#include "platform/sim/sim_keychain.h"
#include "platform/sim/sim_system_facts.h"
#include "platform/sim/sim_system_tools.h"
#include "platform/sim/sim_workspace.h"

namespace brindor::platform {

std::unique_ptr<Platform> Platform::make_sim() {
  auto p = std::make_unique<Platform>();
  p->main_loop = std::make_unique<QueueMainLoop>();
  p->audio_host = make_sim_audio_host();
  p->keychain = std::make_unique<SimKeychain>();
  p->system_facts = std::make_unique<SimSystemFacts>();
  // The simulated desktop: synthetic keys reach the workspace's front
  // application, which pastes from the sim pasteboard.
  auto pasteboard = std::make_unique<SimPasteboard>();
  auto layout = std::make_unique<SimKeyboardLayout>();
  auto workspace = std::make_unique<SimWorkspace>(*pasteboard, *layout);
  p->key_synth = std::make_unique<SimKeySynth>(workspace.get());
  p->accessibility = std::make_unique<SimAccessibility>(workspace.get());
  p->pasteboard = std::move(pasteboard);
  p->keyboard_layout = std::move(layout);
  p->workspace = std::move(workspace);
  p->system_tools = std::make_unique<SimSystemTools>();
  p->keyboard_tap = std::make_unique<SimKeyboardTap>();
  return p;
}

std::unique_ptr<Platform> Platform::make_default() {
  auto p = make_sim();
  p->system_facts = std::make_unique<LinuxSystemFacts>();
  p->system_tools = std::make_unique<PosixSystemTools>();
  p->keyboard_tap = std::make_unique<SimKeyboardTap>();  // the sim keyboard until a desktop tap answers
  return p;
}

}  // namespace brindor::platform
