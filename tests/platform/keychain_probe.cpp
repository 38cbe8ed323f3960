// The application's settings store on the default platform's keychain, as a
// process of its own: "save KEY" stores the cloud key, "load" prints where
// the key came from and the key in hex. Log lines go to standard output too,
// each as "log: <message>", before the answer.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "platform/platform.h"
#include "util/log.h"

namespace {

using brindor::core::secrets::LoadOrigin;

std::string_view origin_name(LoadOrigin::Key key) {
  switch (key) {
    case LoadOrigin::Key::Item: return "item";
    case LoadOrigin::Key::NoItem: return "no_item";
    case LoadOrigin::Key::Unreadable: return "unreadable";
  }
  return "?";
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  namespace b = brindor;
  b::util::log::install({std::make_shared<b::util::log::DispatchSink>(
      [](const b::util::log::Record& r) { fmt::print("log: {}\n", r.message); })});
  b::core::paths::init(std::string(b::core::bundle::kDeveloperId));
  auto platform = b::platform::Platform::make_default(
      {std::string(b::core::bundle::kDeveloperId), std::string(b::core::bundle::kProductName)});
  // The platform's choice lines wait for the main loop: let them out first.
  auto& loop = *platform->main_loop;
  loop.post([&loop] { loop.quit(0); });
  (void)loop.run();
  b::core::secrets::install_keychain(platform->keychain.get());
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "save" && argc == 3) {
    const std::string key = argv[2];
    auto saved = b::core::secrets::update([&](b::core::secrets::Secrets& doc) -> b::core::secrets::ChangeResult {
      doc.cohere.api_key = key;
      return {};
    });
    if (!saved) {
      fmt::print(stderr, "{}\n", saved.error().message);
      return 1;
    }
    return 0;
  }
  if (command == "load") {
    auto loaded = b::core::secrets::load_with_origin();
    fmt::print("{}\n{}\n", origin_name(loaded.origin.keychain), hex(loaded.doc.cohere.api_key));
    return 0;
  }
  fmt::print(stderr, "usage: keychain_probe save KEY | load\n");
  return 2;
}
