#pragma once
// What a web view may show and what the page bridge looks like, kept apart
// from GTK so the rules can be read and tested on their own.
//
// Any window may call any command, so a view shows the application's own
// pages and nothing else: navigation stays on the page scheme, outside
// https and mailto addresses go to the desktop's opener, the rest is refused.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/message_bounds.h"

namespace brindor::shell::gtk {

enum class Navigation {
  Allow,       // one of our pages
  OpenOutside, // refused here, handed to the opener
  Refuse,
};

Navigation decide_navigation(std::string_view address);

// True for an address of the application's own origin ("brindor://localhost/...").
bool is_own_page(std::string_view address);

// "index.html?window=manage" -> "brindor://localhost/index.html?window=manage".
std::string page_address(std::string_view url);

// Sent with every response of the page scheme that does not carry its own.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' brindor-audio: blob:; "
    "connect-src 'self' brindor-audio:; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";

// The name of the script-message handler the bridge posts to.
inline constexpr std::string_view kMessageHandler = "brindor";

// What one page message may be: its text's size and the depth of its JSON.
inline constexpr size_t kMaxMessageBytes = shell::kMaxMessageBytes;
inline constexpr size_t kMaxMessageDepth = shell::kMaxMessageDepth;

// Injected at document start in the top frame of every view, anew for each
// load with that load's key written in: only the document the load makes
// runs it, so script of the document going away never learns the key. Its
// first message ({"kind": "hello", "key": ...}) says the page is up; every
// later message carries the key too ({"kind": "invoke", "key": ..., "cmd":
// ..., "args": ...}). Defines
// window.__brindor with invoke(name, args) (a promise of the command's
// value, rejected with its error value), listen(event, handler) (answers a
// function that unsubscribes) and the dispatch the native side calls.
std::string bridge_script(std::string_view key);

// Who speaks for a window's page: the bridge of its current load, known by
// that load's key. A page that never spoke with it (its document came
// without the key) is reloaded once; a page that speaks again may be
// reloaded once more the next time.
class BridgeGate {
 public:
  enum class Verdict {
    Ready,   // the bridge's hello: the page is up
    Answer,  // a call from the page's bridge
    Refuse,  // not from the current load's bridge
  };
  // A load starts; `key` is written into its bridge. Until its hello the page is not ready.
  void load_started(std::string key);
  Verdict check(std::string_view kind, const std::string* key);
  // The load finished: true when its page never said hello and has not
  // been reloaded for that yet (the caller reloads it).
  bool load_finished();
  const std::string& key() const { return key_; }
  bool ready() const { return ready_; }

 private:
  std::string key_;
  bool ready_ = false;
  bool reloaded_ = false;  // reloaded for a silent page since the last hello
};

// One call of the page's dispatch for a batch of events, in order. Payloads
// are JSON text already.
std::string dispatch_script(const std::vector<std::pair<std::string, std::string>>& events);

// The text a reply travels as: {"ok": value} or {"err": error value}.
std::string reply_text(bool ok, std::string_view value_json);

}  // namespace brindor::shell::gtk
