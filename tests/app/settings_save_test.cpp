// The settings window's save: the cloud key's check against a loopback HTTPS
// server with a certificate of the test's own, then the whole command in a
// launched application whose real voice-server it restarts (once, also when a
// model download holds the restart back), and a rejected key that leaves the
// settings file as it was. No captured log line ever holds a key.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "app/app_context.h"
#include "app/settings/cloud_key.h"
#include "app/commands/table.h"
#include "app/settings/terms.h"
#include "app/startup/launch.h"
#include "app/startup/run_events.h"
#include "app/startup/startup_steps.h"
#include "app/startup/wiring.h"
#include "audio/audio_controller.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "dictation/long_recording.h"
#include "dictation/transcript_handler.h"
#include "dictionary/route.h"
#include "history/history.h"
#include "history/vocab_hooks.h"
#include "inference/inference_process.h"
#include "inference/supervisor.h"
#include "platform/posix/process.h"
#include "platform/sim/sim_global_shortcuts.h"
#include "shell_fixture.h"
#include "support/eventually.h"
#include "support/ports.h"
#include "support/temp_home.h"
#include "telemetry/stats.h"
#include "util/log.h"
#include "util/runtime.h"

namespace brindor::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Its 15 characters are what the save line checked late in the scenario counts, so another length
// here needs another number there. The rejected key has 17, so the two cannot be confused.
constexpr std::string_view kStoredKey = "stored-key-7Qm2";
constexpr std::string_view kRejectedKey = "rejected-key-Zx91";
// Compared as a whole, both with the check's own error and with the error of the save command, so
// a change of the wording has to be made here too.
constexpr std::string_view kRejectedText =
    "Cohere returned HTTP 401 for this API key. It looks invalid. Copy the full key from "
    "https://dashboard.cohere.com/api-keys and paste it without trailing spaces.";

// Binary mode keeps each byte as it is, which the comparisons before and after a refused save
// depend on. A file that cannot be opened gives an empty string.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// A self-signed certificate for 127.0.0.1, made by the openssl tool.
struct TestCertificate {
  fs::path cert;
  fs::path key;
  // Stays false unless the tool ended with 0 and both files exist. The tests skip themselves on
  // false.
  bool made = false;
};

TestCertificate make_certificate(const fs::path& dir) {
  TestCertificate out{dir / "cert.pem", dir / "key.pem"};
  // The address has to stand in the alternative name because the client connects by IP address and
  // checks the certificate against it. With -nodes the private key is written without a
  // passphrase, so the server can load it unattended.
  platform::posix::SpawnSpec spec{
      .program = "/usr/bin/openssl",
      .args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
               "subjectAltName=IP:127.0.0.1", "-keyout", out.key.string(), "-out", out.cert.string()},
      .env = platform::posix::current_environment(),
      .new_session = false,
      .output_append = dir / "openssl.log",
  };
  auto child = platform::posix::spawn(spec);
  if (!child) return out;
  const auto status = child->wait();
  out.made = status.code == 0 && fs::exists(out.cert) && fs::exists(out.key);
  return out;
}

// Answers every request on its leased loopback port with one status, over TLS,
// and keeps each request's head.
class TlsStatusServer {
 public:
  // Each failing step returns early and leaves listen_fd_ at -1, which is how a test learns
  // through listening() that the server is unusable. The destructor copes with each of these
  // partly built states.
  TlsStatusServer(const TestCertificate& certificate, int status) : status_(status) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate_file(ctx_, certificate.cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, certificate.key.c_str(), SSL_FILETYPE_PEM) != 1) {
      return;
    }
    // Closed on exec, so that a program started by this process, such as the voice-server in the
    // scenario, does not inherit the listening socket.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(lease_.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 8) != 0) {
      ::close(listen_fd_);
      listen_fd_ = -1;
      return;
    }
    // Started last, when the context and the socket have their final values, because the thread
    // reads both without a lock.
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the thread uses the socket and the context, so it is stopped and joined
  // before either is released. When the server is idle the join takes about one poll interval, 50
  // ms at most.
  ~TlsStatusServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (ctx_) SSL_CTX_free(ctx_);
  }
  bool listening() const { return listen_fd_ >= 0; }
  std::string base() const { return fmt::format("https://127.0.0.1:{}", lease_.port()); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  // Polls with a timeout instead of blocking in accept, so that stop_ is looked at again after at
  // most 50 ms without a connection. Connections are answered one after the other on this thread.
  void serve() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) answer(fd);
    }
  }
  // A client that refuses the certificate makes SSL_accept fail. Nothing is recorded then, so an
  // empty requests() means that no request got through.
  void answer(int fd) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string head;
      char buf[2048];
      // The head can arrive in several pieces, so the blank line that ends it is searched for in
      // everything read so far. If the client stops early, the part that did arrive is still kept.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      {
        // Recorded before the reply is written, so a client that has its answer can count on
        // requests() holding its request.
        std::lock_guard lock(mu_);
        seen_.push_back(head);
      }
      // The doubled braces are fmt's escape and come out as {}, the two bytes that Content-Length
      // announces. With status 401 the first line reads "HTTP/1.1 401 Status".
      const std::string reply =
          fmt::format("HTTP/1.1 {} Status\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{{}}", status_);
      SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
  }

  int status_;
  // Reserved by its initializer, before the constructor's body asks for the port, and held for as
  // long as the server lives.
  testing::PortLease lease_ = testing::reserve_port();
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards seen_, which the server's thread fills while the test's thread reads it.
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
};

bool log_holds_a_key(const util::log::CaptureSink& log) {
  for (const auto& line : log.messages()) {
    if (line.find(kStoredKey) != std::string::npos || line.find(kRejectedKey) != std::string::npos) return true;
  }
  return false;
}

// --- the key check alone -------------------------------------------------------

class KeyCheck : public ::testing::Test {
 protected:
  // A skip here also skips the test's body, while TearDown still runs; installing an empty list of
  // sinks does no harm then.
  void SetUp() override {
    certificate = make_certificate(dir.path());
    if (!certificate.made) GTEST_SKIP() << "the openssl tool could not make a certificate";
    util::log::install({log});
  }
  void TearDown() override { util::log::install({}); }

  testing::TempDir dir;
  TestCertificate certificate;
  std::shared_ptr<util::log::CaptureSink> log = std::make_shared<util::log::CaptureSink>();
};

TEST_F(KeyCheck, OnlyTheProvidersUnauthorizedAnswerRejects) {
  struct Case {
    std::string name;
    std::optional<int> status;  // none: nothing listens
    bool rejected;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"unauthorized", 401, true, "validate_cohere_key: Cohere returned 401; rejecting key"},
      {"accepted", 200, false, "validate_cohere_key: Cohere returned 200; key accepted"},
      {"forbidden_is_not_a_verdict", 403, false, "validate_cohere_key: Cohere returned 403; key accepted"},
      {"provider_error", 500, false, "validate_cohere_key: Cohere returned 500; key accepted"},
      {"unreachable", std::nullopt, false, "validate_cohere_key: network error ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built just for the cases with a status. It ends with each round of the loop, which joins its
    // thread before the next case begins.
    std::optional<TlsStatusServer> server;
    // Declared outside the branch so that the lease lasts through the check: the port stays
    // reserved while nothing listens on it.
    testing::PortLease idle;
    // The certificate is self-signed, so it serves as its own authority. Without it the cases with
    // a status would end as network errors, as the next test shows.
    settings::cloud_key::Provider provider{.ca_file = certificate.cert.string()};
    if (c.status) {
      server.emplace(certificate, *c.status);
      ASSERT_TRUE(server->listening());
      provider.api_base = server->base();
    } else {
      idle = testing::reserve_port();
      provider.api_base = fmt::format("https://127.0.0.1:{}", idle.port());
    }
    auto checked = settings::cloud_key::validate_cohere_key(kRejectedKey, provider);
    EXPECT_EQ(!checked, c.rejected);
    if (!checked) {
      EXPECT_EQ(checked.error(), kRejectedText);
    }
    // The sink collects over all the cases, which works because each case expects a different
    // text.
    EXPECT_TRUE(log->contains(c.line)) << c.line;
    if (server) {
      const auto seen = server->requests();
      // Exactly one request also means that the check does not try again, not even after a 500.
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_TRUE(seen[0].starts_with("GET /v2/models HTTP/1.1\r\n")) << seen[0];
      // Looking for the line end right after the key makes sure that nothing follows it in the
      // header.
      EXPECT_NE(seen[0].find(fmt::format("Authorization: Bearer {}\r\n", kRejectedKey)), std::string::npos) << seen[0];
    }
  }
  EXPECT_FALSE(log_holds_a_key(*log));
}

TEST_F(KeyCheck, AnUntrustedCertificateIsANetworkErrorThatAllowsTheSave) {
  // The server would answer 401 and no authority is given to the client. A request that got
  // through would thus turn into a rejection, so the two outcomes cannot be mixed up.
  TlsStatusServer server(certificate, 401);
  ASSERT_TRUE(server.listening());
  auto checked = settings::cloud_key::validate_cohere_key(kRejectedKey, settings::cloud_key::Provider{.api_base = server.base()});
  EXPECT_TRUE(checked.has_value());
  EXPECT_TRUE(log->contains("validate_cohere_key: network error ("));
  EXPECT_TRUE(server.requests().empty()) << "the key went to a host the client could not trust";
}

// --- the command in a launched application ---------------------------------------

// A failed step names itself on standard error; the parent shows it.
int fail(std::string_view step, const util::log::CaptureSink* log = nullptr) {
  // Prints the log first when one is given, so the failed step is the last thing on standard
  // error. It returns 1 so that a caller can write "return fail(...)" and leave with the child's
  // failing status.
  if (log) {
    for (const auto& m : log->messages()) std::cerr << m << "\n";
  }
  std::cerr << "step failed: " << step << std::endl;
  return 1;
}

using brindor::testing::eventually;

// Compared as text with the event's payload, so the order of the fields and the missing spaces
// count.
constexpr std::string_view kApplying = R"({"status":"starting","message":"applying settings"})";
constexpr std::string_view kRestarting = R"({"status":"starting","message":"restarting"})";
constexpr std::string_view kRunning = R"({"status":"running","message":null})";

// Runs four saves through one launched application and returns 0 only if each of them behaves: an
// accepted one, a refused chord, one held back by a download and one with a rejected key. They
// build on each other, since the refused chord clashes with the hotkey that the first save stored.
// The first failed step ends the scenario with 1.
int run_scenario(const TestCertificate& certificate) {
  core::paths::init(std::string(core::bundle::kDeveloperId));
  auto log = std::make_shared<util::log::CaptureSink>();
  util::log::install({log});
  std::shared_ptr<platform::Platform> platform = platform::Platform::make_sim();
  // Installed before the first update of the secrets, so that the scenario works with the
  // simulated platform's keychain from the start.
  core::secrets::install_keychain(platform->keychain.get());
  if (!core::secrets::update([](core::secrets::Secrets& d) -> core::secrets::ChangeResult {
        d.cohere.api_key = std::string(kStoredKey);
        return {};
      })) {
    return fail("a stored key");
  }
  // Planted here so that there is something to remove: the first save turns History off, and this
  // file has to be gone afterwards.
  const fs::path near_misses = core::paths::app_data_dir() / history::vocab_hooks::kNearMissFile;
  std::ofstream(near_misses) << "{\"heard\":\"a text from the history\"}\n";

  TlsStatusServer provider_server(certificate, 401);
  if (!provider_server.listening()) return fail("the provider server listens");
  auto provider = std::make_shared<settings::cloud_key::Provider>(
      settings::cloud_key::Provider{.api_base = provider_server.base(), .ca_file = certificate.cert.string()});

  testing::PortLease sidecar_port = testing::reserve_port();
  auto runtime = std::make_shared<util::Runtime>();
  auto ctx = std::make_shared<AppContext>();
  ctx->state = std::make_shared<core::state::AppState>();
  ctx->audio = audio::AudioController::spawn(*platform->audio_host);
  ctx->transcript_handler = std::make_shared<dictation::PasteIntoActiveApp>(platform);
  // The real program from the build folder, so it has to be built before this test can pass.
  ctx->sidecar = std::make_shared<inference::InferenceProcess>(testing::build_dir() / "bin" / "voice-server",
                                                               "127.0.0.1", sidecar_port.port());
  ctx->history = std::make_shared<history::History>(core::paths::app_data_dir() / "history.jsonl");
  ctx->stats = telemetry::stats::Stats::load();
  ctx->unstored_segments = std::make_shared<dictation::long_recording::UnstoredSegments>();
  ctx->segment_turns = std::make_shared<dictation::long_recording::SegmentTurns>();
  ctx->held_transcripts = std::make_shared<dictation::long_recording::HeldTranscripts>();
  ctx->chord_stamps = std::make_shared<hotkey::shortcuts::ChordStampBoard>();
  // The sidecar holds this process's standard error: it must end before the scenario does.
  struct StopSidecar {
    std::shared_ptr<inference::InferenceProcess> sidecar;
    // Runs on each return below, the failing ones included. It comes after the shell's
    // destruction, because the shell is declared later and so goes first.
    ~StopSidecar() { sidecar->shutdown(); }
  } stop_sidecar{ctx->sidecar};
  auto hotkeys = std::make_shared<startup::HotkeyParts>();
  auto route = std::make_shared<dictionary::route::Route>();
  auto run_events = std::make_shared<startup::RunEvents>(startup::make_exit_host());
  shell::Builder builder;
  builder.manage(ctx);
  builder.manage(hotkeys);
  // The route given to the commands is the same object that the launch parts receive below, so
  // both sides work on one state.
  builder.invoke_handler(std::make_shared<app::commands::Dispatcher>(
      app::commands::build_command_table({.platform = platform, .dictionary_route = route, .cloud_key_provider = provider}),
      runtime));
  // The callback keeps its own copies of the shared pointers. run_events has to be kept alive in
  // the same way, because launch takes it by reference.
  builder.setup([run_events, parts = startup::LaunchParts{platform, runtime, ctx, hotkeys, route, settings::terms::Terms::in_data_folder()}](shell::AppHandle app) {
    return startup::launch(app, *run_events, parts);
  });
  shell::test::RunningShell shell;
  shell.build(builder);
  std::mutex mu;
  std::vector<std::string> statuses;
  auto count = [&](std::string_view status) {
    std::lock_guard lock(mu);
    return std::count(statuses.begin(), statuses.end(), status);
  };
  // Gives the statuses that came after a remembered position. With three so far, since(0).size()
  // is 3, and after a restart that reports two more since(3) returns just those two. The min keeps
  // the start from passing the end.
  auto since = [&](size_t from) {
    std::lock_guard lock(mu);
    return std::vector<std::string>(statuses.begin() + static_cast<long>(std::min(from, statuses.size())),
                                    statuses.end());
  };
  shell.start();
  shell.handle().listen(std::string(inference::kInferenceStatusEvent), [&](const shell::Event& e) {
    std::lock_guard lock(mu);
    statuses.push_back(e.payload.text());
  });
  // The generous limit leaves the real program time to start. Waiting for the first running status
  // also gives the later marks a quiet starting point.
  if (!eventually([&] { return count(kRunning) == 1; }, 90s)) return fail("the launch starts the sidecar", log.get());
  // get() blocks until the command has answered, so what a save does before its answer can be
  // checked right afterwards without waiting.
  auto call = [&](util::Json args) { return shell.handle().invoke("settings", "save_secrets", std::move(args)).get(); };

  shell::WindowConfig hud;
  // The window has to exist before the first save, because the event with the new paste chord is
  // looked up under its label.
  hud.label = "hud";
  hud.visible = false;
  if (!shell.handle().create_window(hud)) return fail("a hud window");

  // A stored key: the save restarts the sidecar once with the new History switch.
  const auto first_pid = ctx->sidecar->child_pid();
  size_t mark = since(0).size();
  // The spaces are deliberate. The paste chord has to arrive trimmed at the hud window, and a key
  // of nothing but spaces counts as no key: the stored one stays and the provider is not asked.
  auto saved = call({{"keepHistory", false},
                     {"hotkey", "Control+Option+Space"},
                     {"pasteHotkey", " Control+Option+KeyP "},
                     {"apiKey", "   "}});
  if (!saved || !saved->value().is_null()) return fail("save_secrets answers null", log.get());
  // Checked without waiting, so the command may answer only after the new sidecar runs. Comparing
  // the whole list also rules out an extra status in between.
  if (since(mark) != std::vector<std::string>{std::string(kApplying), std::string(kRunning)}) {
    for (const auto& s : since(mark)) std::cerr << s << "\n";
    return fail("starting with applying settings, then running");
  }
  if (ctx->sidecar->child_pid() == first_pid) return fail("a new sidecar");
  if (ctx->sidecar->env_value("MERLOW_KEEP_HISTORY") != "0") return fail("the new sidecar runs with History off");
  if (fs::exists(near_misses)) return fail("the snippet near-miss file is gone");
  const auto doc = core::secrets::load();
  if (doc.privacy.keep_history || doc.hotkeys.recording != "Control+Option+Space") {
    return fail("the file holds the save");
  }
  if (doc.cohere.api_key != kStoredKey) return fail("a blank key leaves the stored one");
  shell.settle();
  auto& shortcuts = static_cast<platform::sim::SimGlobalShortcuts&>(*platform->global_shortcuts);
  const platform::Shortcut chord{platform::kFlagControl | platform::kFlagOption, 49};
  // Waits, because the hotkey may be applied after the command has answered. Comparing the whole
  // list means that a former chord still registered would fail.
  if (!eventually([&] { return shortcuts.registered() == std::vector{chord}; }, 5s)) return fail("the hotkey applied");
  std::vector<std::string> sent;
  for (const auto& e : shell.front.events_named("hud", "paste_hotkey_changed")) {
    sent.push_back(e.value().get<std::string>());
  }
  if (sent != std::vector<std::string>{"Control+Option+KeyP"}) return fail("the new paste chord reaches the hud");
  // A restart that must not happen can only be given time to show itself. The first save would
  // cause it if the History switch restarted the sidecar a second time.
  std::this_thread::sleep_for(500ms);
  if (count(kRestarting) != 0) return fail("no second restart through History's own path");

  // A refused binding ends the whole save: nothing written, nothing restarted.
  const auto unrefused = file_bytes(core::secrets::settings_path());
  mark = since(0).size();
  // The recording hotkey comes from the first save. The other device in the same call must not get
  // through either, which the comparison of the file's bytes covers.
  auto clash = call({{"pasteHotkey", "Control+Option+Space"}, {"audioInput", "Other"}});
  if (clash) return fail("a paste chord equal to the recording hotkey is refused");
  if (file_bytes(core::secrets::settings_path()) != unrefused) return fail("a refusal leaves the file as it was");
  if (!since(mark).empty()) return fail("a refusal restarts nothing");

  // A save while a model download runs restarts once, when it ends.
  auto supervisor = ctx->supervisor;
  // Reports a download to the supervisor without running one, so the test decides when the restart
  // is held back and when it is let go.
  supervisor->model_download_started();
  mark = since(0).size();
  if (!call({{"audioInput", "USB Mic"}})) return fail("a deferred save answers null", log.get());
  std::this_thread::sleep_for(300ms);
  if (!since(mark).empty()) return fail("no restart while the download runs");
  // Checked while the restart is still held back: the new device takes effect here without waiting
  // for the sidecar.
  if (ctx->audio->preferred_device() != "USB Mic") return fail("the preferred device");
  supervisor->model_download_ended();
  // The restart now runs outside the command, so its two statuses have to be waited for. The pause
  // after them gives a second restart time to show up in the list.
  if (!eventually([&] { return since(mark).size() == 2; }, 60s)) {
    return fail("the restart after the download", log.get());
  }
  std::this_thread::sleep_for(500ms);
  // A restart that was held back announces itself with "restarting", where the direct one of the
  // first save said "applying settings".
  if (since(mark) != std::vector<std::string>{std::string(kRestarting), std::string(kRunning)}) {
    return fail("one restart after the download");
  }

  // The provider's 401: nothing written, nothing restarted.
  const auto before = file_bytes(core::secrets::settings_path());
  mark = since(0).size();
  // The key is padded to show that it is trimmed before it is sent. The switch and the device come
  // along so that the unchanged file proves that no part of the save was kept.
  auto rejected = call({{"apiKey", fmt::format("  {}  ", kRejectedKey)}, {"keepHistory", true}, {"audioInput", "X"}});
  if (rejected || rejected.error().value() != kRejectedText) return fail("the 401 text", log.get());
  if (file_bytes(core::secrets::settings_path()) != before) return fail("the file byte for byte as it was");
  if (core::secrets::load().cohere.api_key != kStoredKey) return fail("the stored key stays");
  const auto seen = provider_server.requests();
  const auto bearer = fmt::format("Authorization: Bearer {}\r\n", kRejectedKey);
  // One request in the whole scenario: the earlier saves had a blank key or none and must not have
  // asked the provider.
  if (seen.size() != 1 || seen[0].find(bearer) == std::string::npos) {
    return fail("the trimmed key went to the provider once");
  }
  std::this_thread::sleep_for(300ms);
  if (!since(mark).empty()) return fail("a rejected key restarts nothing");
  // Written by a save that went through; it gives the length of the stored key in place of the
  // key.
  if (!log->contains("secrets saved (api_key 15 chars, recording \"Control+Option+Space\"")) {
    return fail("the save line with the key's length", log.get());
  }
  if (log_holds_a_key(*log)) return fail("a log line holds a key", log.get());
  shell.stop();
  return 0;
}

TEST(SaveSecretsCommand, RestartsTheRealSidecarOnceAndARejectedKeyWritesNothing) {
  testing::TempHome home;
  testing::TempDir dir;
  // Made in the parent, because a missing tool should skip the test, and a skip inside the child
  // would not be reported as one.
  const auto certificate = make_certificate(dir.path());
  if (!certificate.made) GTEST_SKIP() << "the openssl tool could not make a certificate";
  // The scenario has returned by then, so its locals are already cleaned up. _Exit leaves out the
  // static destructors.
  EXPECT_EXIT(std::_Exit(run_scenario(certificate)), ::testing::ExitedWithCode(0), "");
}

// Outside developer builds a key is refused before anything is checked or written.
int refuse_a_key_outside_a_developer_build() {
  core::paths::init(std::string(core::bundle::kProductionId));
  std::shared_ptr<platform::Platform> platform = platform::Platform::make_sim();
  core::secrets::install_keychain(platform->keychain.get());
  auto runtime = std::make_shared<util::Runtime>();
  shell::Builder builder;
  builder.manage(std::make_shared<AppContext>());
  // Neither a provider nor a launch is set up and the context is empty, so the refusal has to come
  // without any of them.
  builder.invoke_handler(
      std::make_shared<app::commands::Dispatcher>(app::commands::build_command_table({.platform = platform}), runtime));
  shell::test::RunningShell shell;
  shell.build(builder);
  shell.start();
  // The History switch goes along with the key, so the missing file shows that the refusal covers
  // the whole save and not just the key.
  const util::Json args{{"apiKey", "k-1"}, {"keepHistory", false}};
  auto reply = shell.handle().invoke("settings", "save_secrets", args).get();
  const bool refused = !reply && reply.error().value() == "Cloud transcription is only available in Brindor Dev.";
  // The temporary home starts without a settings file, so finding one here would mean that
  // something had been written.
  const bool untouched = !fs::exists(core::secrets::settings_path());
  shell.stop();
  return refused && untouched ? 0 : 1;
}

TEST(SaveSecretsCommand, AKeyOutsideADeveloperBuildIsRefused) {
  testing::TempHome home;
  EXPECT_EXIT(std::_Exit(refuse_a_key_outside_a_developer_build()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brindor::app
