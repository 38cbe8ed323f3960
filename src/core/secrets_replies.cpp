/*
 * Turns a settings document into the JSON objects the pages read. The builders work only from
 * their arguments, while the get_ wrappers call load() and pass the result straight on, so two
 * calls in a row may answer from different states of the file.
 */
#include "core/secrets_replies.h"

#include "core/secrets.h"
#include "util/text.h"

namespace brindor::core::secrets {

util::OrderedJson secrets_summary(const Secrets& doc, core::config::Flavour flavour, std::string_view default_hotkey,
                                  bool fn_key) {
  const bool developer = flavour == core::config::Flavour::Developer;
  util::OrderedJson out;
  out["has_api_key"] = developer && !util::is_blank(doc.cohere.api_key);
  out["api_key"] = "";
  // A blank stored binding means the default is in force, so the reply names that default instead
  // of an empty string.
  out["hotkey"] = util::is_blank(doc.hotkeys.recording) ? std::string(default_hotkey) : doc.hotkeys.recording;
  out["paste_hotkey"] = util::is_blank(doc.hotkeys.paste) ? std::string(kDefaultPasteHotkey) : doc.hotkeys.paste;
  out["audio_input"] = doc.audio.input_device;
  out["default_hotkey"] = std::string(default_hotkey);
  out["fn_key"] = fn_key;
  return out;
}

util::OrderedJson backend_selection(const Secrets& doc, core::config::Flavour flavour) {
  // Changes the reply only: the stored selection stays as it is, and tier and model_key still go
  // out as stored.
  const bool hide_cloud = flavour != core::config::Flavour::Developer && doc.backend.selected == kBackendCloud;
  util::OrderedJson out;
  out["backend"] = hide_cloud ? std::string(kBackendLocal) : doc.backend.selected;
  out["tier"] = doc.model.tier;
  out["model_key"] = doc.model.key;
  return out;
}

util::OrderedJson ui_prefs(const UiPrefs& ui) {
  util::OrderedJson out;
  out["appearance"] = ui.appearance;
  out["labeling"] = ui.labeling;
  out["hud_anchor"] = ui.hud_anchor;
  out["hud_native_pill"] = ui.hud_native_pill;
  out["hud_native_stage"] = ui.hud_native_stage;
  // A reader has to take a missing key as true.
  if (!ui.hud_native_banners) out["hud_native_banners"] = false;
  return out;
}

util::OrderedJson get_secrets_summary(core::config::Flavour flavour, std::string_view detected_default_hotkey,
                                      bool fn_key) {
  return secrets_summary(load(), flavour, detected_default_hotkey, fn_key);
}

util::OrderedJson get_backend_selection(core::config::Flavour flavour) { return backend_selection(load(), flavour); }

util::OrderedJson get_ui_prefs() { return ui_prefs(load().ui); }

}  // namespace brindor::core::secrets
