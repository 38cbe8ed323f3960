// The scheme as start-up registers it, through the headless shell: the
// management window gets respond's reply, every other window a bare 403.
#include <gtest/gtest.h>

#include "kept_audio/reply.h"
#include "kept_fixture.h"
#include "shell/kept_audio_scheme.h"
#include "shell/shell_fixture.h"

namespace brindor::kept_audio {
namespace {

TEST(KeptAudioScheme, ManageGetsRespondsReplyAndOtherWindowsGet403) {
  testing::KeptStores stores;
  stores.put_pattern_clip("clip", 3000);
  // The handler copies this layout and respond is called with the same one, so both replies
  // describe the same stored clip.
  const Layout layout = stores.layout();
  shell::Builder builder;
  builder.register_async_uri_scheme(std::string(shell::kKeptAudioScheme),
                                    shell::make_kept_audio_scheme([layout](const shell::UriRequest& request) {
                                      return http_response_in(layout, request);
                                    }));
  shell::test::RunningShell running;
  running.build(builder);
  running.start();

  struct Case {
    std::string path;
    std::optional<std::string> range;
  };
  // bytes=-100 asks for the last 100 bytes and bytes=5000- for everything from offset 5000 on. The
  // rows without a range cover a stored clip, a name that was not stored and a path with a dot-dot
  // segment.
  for (const Case& c : {Case{"/pending/clip.wav", "bytes=-100"}, Case{"/pending/clip.wav", std::nullopt},
                        Case{"/pending/clip.wav", "bytes=5000-"}, Case{"/pending/none.wav", std::nullopt},
                        Case{"/pending/../clip.wav", std::nullopt}}) {
    shell::UriRequest request;
    request.uri = "brindor-audio://localhost" + c.path;
    if (c.range) request.headers = {{"Range", *c.range}};
    // The expected reply is computed rather than written out, so the test pins that the window
    // gets what respond answers, not which status a path deserves.
    Reply want = respond(layout, "GET", c.path, c.range ? std::optional<std::string_view>(*c.range) : std::nullopt);

    auto got = running.front.request("manage", request).get();
    EXPECT_EQ(got.status, want.status) << c.path;
    EXPECT_EQ(got.headers, want.headers) << c.path;
    EXPECT_EQ(got.body, want.body) << c.path;

    // Labels must match exactly: Manage with a capital and the empty label are refused too.
    for (const char* label : {"settings", "hud", "setup", "Manage", ""}) {
      auto refused = running.front.request(label, request).get();
      EXPECT_EQ(refused.status, 403) << label;
      EXPECT_TRUE(refused.headers.empty()) << label;
      EXPECT_TRUE(refused.body.empty()) << label;
    }
  }
  running.stop();
}

}  // namespace
}  // namespace brindor::kept_audio
