#pragma once
// The replies through which the web views read the settings as a whole.
// Each reads the file anew and cannot fail: a missing or broken file answers
// for the default document. The cloud key itself is never in a reply.
#include <string_view>

#include "core/config.h"
#include "core/secrets_document.h"
#include "util/json.h"

namespace brindor::core::secrets {

// has_api_key, api_key (always ""), hotkey, paste_hotkey, audio_input, default_hotkey, and fn_key: whether
// the hotkey can hear the Fn key at all (the pages offer no Fn binding where it cannot).
util::OrderedJson secrets_summary(const Secrets& doc, core::config::Flavour flavour, std::string_view default_hotkey,
                                  bool fn_key);
// backend, tier, model_key; outside developer builds "cohere_api" reads "mlx_local".
util::OrderedJson backend_selection(const Secrets& doc, core::config::Flavour flavour);
// appearance, labeling, hud_anchor, hud_native_pill, hud_native_stage, and
// hud_native_banners only when false.
util::OrderedJson ui_prefs(const UiPrefs& ui);

// The commands: the same, from core::secrets::load().
util::OrderedJson get_secrets_summary(core::config::Flavour flavour, std::string_view detected_default_hotkey,
                                      bool fn_key);
util::OrderedJson get_backend_selection(core::config::Flavour flavour);
util::OrderedJson get_ui_prefs();

}  // namespace brindor::core::secrets
