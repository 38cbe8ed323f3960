// The Appearance pane: the window appearance (applied to this page at once)
// and the dictation bar's position; both saved as one preferences record.
import { applyAppearance, APPEARANCE_CHOICES, HUD_ANCHOR_CHOICES, toUiPrefsView, type UiPrefsView } from "../../../frame/appearance";
import { callCommand } from "../../../frame/commands";
import { Section } from "../section";
import { NO_STATUS, type SettingsState, type SettingsStore } from "../settings_store";

export const APPEARANCE_NOT_SAVED = "Interface setting not saved. Try again.";

function toRecord(view: UiPrefsView): Record<string, unknown> {
  return { appearance: view.appearance, labeling: view.labeling, hud_anchor: view.hudAnchor };
}

// Sends the record only when it differs from the saved one; a failure returns to the saved record.
export async function saveUiPrefs(store: SettingsStore, next: UiPrefsView, body?: HTMLElement): Promise<void> {
  const saved = toUiPrefsView(store.state.uiPrefs);
  if (next.appearance !== saved.appearance) applyAppearance(next.appearance, body);
  if (next.appearance === saved.appearance && next.labeling === saved.labeling && next.hudAnchor === saved.hudAnchor) return;
  const previous = store.state.uiPrefs;
  store.set({ uiPrefs: toRecord(next), status: { ...NO_STATUS, section: "appearance" } });
  try {
    await callCommand("set_ui_prefs", { appearance: next.appearance, labeling: next.labeling, hudAnchor: next.hudAnchor });
  } catch (error) {
    console.warn("set_ui_prefs failed:", error);
    store.set({ uiPrefs: previous, status: { ...NO_STATUS, error: APPEARANCE_NOT_SAVED, section: "appearance" } });
    if (next.appearance !== saved.appearance) applyAppearance(saved.appearance, body);
  }
}

export function AppearancePane({ store, state }: { store: SettingsStore; state: SettingsState }) {
  const prefs = toUiPrefsView(state.uiPrefs);
  return (
    <Section id="appearance" status={state.status}>
      <div class="settings-row appearance-row">
        <span class="settings-row-label">Appearance</span>
        <span class="appearance-choices" role="radiogroup">
          {APPEARANCE_CHOICES.map((choice) => (
            <label key={choice.value} class="appearance-choice">
              <input
                type="radio"
                name="appearance"
                value={choice.value}
                checked={prefs.appearance === choice.value}
                onChange={() => void saveUiPrefs(store, { ...prefs, appearance: choice.value })}
              />
              <span>{choice.label}</span>
            </label>
          ))}
        </span>
      </div>
      <label class="settings-row">
        <span class="settings-row-text">
          <span class="settings-row-label">Dictation bar position</span>
          <span class="settings-row-caption">Move the bar out of your way</span>
        </span>
        <select
          class="appearance-anchor"
          value={prefs.hudAnchor}
          onChange={(event) => {
            const value = (event.currentTarget as HTMLSelectElement).value;
            const anchor = HUD_ANCHOR_CHOICES.find((c) => c.value === value)?.value ?? prefs.hudAnchor;
            void saveUiPrefs(store, { ...prefs, hudAnchor: anchor });
          }}
        >
          {HUD_ANCHOR_CHOICES.map((choice) => (
            <option key={choice.value} value={choice.value}>
              {choice.label}
            </option>
          ))}
        </select>
      </label>
    </Section>
  );
}
