/*
 * Holds the rules for what a view may load and the texts that pass between the native side and the
 * page. Addresses are judged by prefix alone. A load's key goes through load_started into the gate
 * and through bridge_script into the page, and check then compares each message's key with it.
 * Events travel to the page as a script built by dispatch_script, answers as the text built by
 * reply_text, and the bridge script here must agree with both formats.
 */
#include "shell/gtk/page_policy.h"

#include <fmt/format.h>

#include "shell/uri_scheme.h"
#include "util/json.h"

namespace brindor::shell::gtk {

namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kMailto = "mailto:";

// The load's key goes where "@KEY@" stands, as a JSON string.
constexpr std::string_view kKeyMark = "@KEY@";
// A failed hello is swallowed, so calls waiting on it are still sent. listen wraps the handler in
// a new function each time: one handler registered twice runs twice, and each unsubscribe removes
// only its own entry. dispatch walks a copy of the set, so a handler may unsubscribe while it
// runs, and one that throws does not stop the rest.
constexpr std::string_view kBridge = R"js((() => {
  'use strict';
  const key = @KEY@;
  if (window.__brindor) return;
  const handlers = window.webkit.messageHandlers;
  const channel = handlers.brindor;
  // Taken as they are now, before any page script runs: a page that replaces
  // them later must never see a message, and with it the key. Each message
  // is built on a null prototype, so no toJSON or setter of the page's is met.
  const stringify = JSON.stringify;
  const assign = Object.assign;
  const create = Object.create;
  const postMessage = channel.postMessage.bind(channel);
  const envelope = (...parts) => assign(create(null), ...parts);
  // A long answer comes back as the message's error text (see answer_reply):
  // one of our {"ok": ...} or {"err": ...} texts. Any other rejection is WebKit's.
  const replyText = (error) => {
    const text = typeof error === 'string' ? error : error && error.message;
    if (typeof text === 'string' && text.startsWith('{"')) return text;
    throw error;
  };
  const send = (message) => postMessage(stringify(message)).then((text) => text, replyText);
  // The first message of a load comes from here, before any page script or
  // frame exists; every message carries the load's key, which only this
  // closure holds.
  const hello = send(envelope({kind: 'hello', key})).catch(() => {});
  const post = (message) => hello.then(() => send(envelope(message, {key})));
  const listeners = new Map();
  const invoke = (name, args) =>
    post({kind: 'invoke', cmd: String(name), args: args === undefined ? {} : args}).then((text) => {
      const reply = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(reply, 'ok')) return reply.ok;
      throw reply.err;
    });
  const listen = (event, handler) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(name).add(entry);
    return () => { const set = listeners.get(name); if (set) set.delete(entry); };
  };
  const dispatch = (batch) => {
    for (const [event, payload] of batch) {
      const set = listeners.get(event);
      if (!set) continue;
      for (const entry of [...set]) {
        try { entry(payload); } catch (error) { console.error(error); }
      }
    }
  };
  Object.defineProperty(window, '__brindor', {
    value: Object.freeze({invoke, listen, dispatch}), writable: false, configurable: false, enumerable: false,
  });
})();
)js";

}  // namespace

bool is_own_page(std::string_view address) {
  return address.starts_with(kPageOrigin) && address.size() > kPageOrigin.size() &&
         address[kPageOrigin.size()] == '/';
}

Navigation decide_navigation(std::string_view address) {
  if (is_own_page(address)) return Navigation::Allow;
  // Exact, case-sensitive prefixes: "HTTPS://" is refused, not opened.
  if (address.starts_with(kHttps) || address.starts_with(kMailto)) return Navigation::OpenOutside;
  return Navigation::Refuse;
}

// Leading slashes are dropped so that exactly one follows the origin: "//index.html" and
// "index.html" give the same address, and an empty url gives the origin with a slash, which
// is_own_page accepts.
std::string page_address(std::string_view url) {
  while (url.starts_with('/')) url.remove_prefix(1);
  return fmt::format("{}/{}", kPageOrigin, url);
}

std::string bridge_script(std::string_view key) {
  std::string script(kBridge);
  // Dumped as JSON, the key arrives quoted and escaped, a complete script literal. Only the first
  // mark is replaced, so the script must hold it exactly once.
  script.replace(script.find(kKeyMark), kKeyMark.size(), util::Json(std::string(key)).dump());
  return script;
}

// reloaded_ is deliberately left alone: clearing it here would let a page that stays silent be
// reloaded without end.
void BridgeGate::load_started(std::string key) {
  key_ = std::move(key);
  ready_ = false;
}

BridgeGate::Verdict BridgeGate::check(std::string_view kind, const std::string* key) {
  // The empty key_ is refused first, so before any load has started not even a message with an
  // empty key matches.
  if (!key || key_.empty() || *key != key_) return Verdict::Refuse;
  if (kind != "hello") return Verdict::Answer;
  ready_ = true;
  reloaded_ = false;
  return Verdict::Ready;
}

// A silent load gives true and sets reloaded_; if the load that follows is silent too, this gives
// false and the reloading stops. A hello in check clears the mark.
bool BridgeGate::load_finished() {
  if (ready_ || reloaded_) return false;
  reloaded_ = true;
  return true;
}

// The events ("a", "1") and ("b", "") give dispatch([["a",1],["b",null]]). The guard in front
// makes the script do nothing in a document without the bridge.
std::string dispatch_script(const std::vector<std::pair<std::string, std::string>>& events) {
  std::string script = "window.__brindor&&window.__brindor.dispatch([";
  bool first = true;
  for (const auto& [name, payload] : events) {
    if (!first) script.push_back(',');
    first = false;
    script += '[';
    // Invalid UTF-8 in a name is replaced instead of making dump throw. The payload below is
    // pasted in unchecked, so one malformed payload would spoil the script for the whole batch.
    script += util::Json(name).dump(-1, ' ', false, util::Json::error_handler_t::replace);
    script += ',';
    script += payload.empty() ? std::string_view("null") : std::string_view(payload);
    script += ']';
  }
  script += "]);";
  return script;
}

// true with "3" gives {"ok":3}, false with an empty value gives {"err":null}. The text must begin
// with a brace and a quote, since the bridge's replyText knows our long answers by that.
std::string reply_text(bool ok, std::string_view value_json) {
  return fmt::format("{{\"{}\":{}}}", ok ? "ok" : "err", value_json.empty() ? std::string_view("null") : value_json);
}

}  // namespace brindor::shell::gtk
