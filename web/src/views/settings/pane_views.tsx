// What each pane draws.
import type { ComponentChildren } from "preact";

import { AboutPane } from "./about/AboutPane";
import { AdvancedPane } from "./advanced/AdvancedPane";
import { AppearancePane } from "./appearance/AppearancePane";
import { ActiveRulesPanel, EdgeCasesPanel } from "./devpanels/DevPanels";
import { GeneralPane } from "./general/GeneralPane";
import type { PaneId } from "./panes";
import { PrivacyPane } from "./privacy/PrivacyPane";
import type { SettingsState, SettingsStore } from "./settings_store";
import { RivozuvPane } from "./rivozuv/RivozuvPane";
import { ShortcutsPane } from "./shortcuts/ShortcutsPane";
import { SoundPane } from "./sound/SoundPane";
import { TrashPane } from "./trash/TrashPane";

export interface PaneViewProps {
  store: SettingsStore;
  state: SettingsState;
  dev: boolean;
}

export type PaneView = (props: PaneViewProps) => ComponentChildren;

// The developer evaluation panels mount here, after General's model section.
// Both start over when the model choice or the sidecar's restarting state changes.
export function GeneralDevPanels({ state }: PaneViewProps): ComponentChildren {
  const restarting = state.sidecar?.status === "restarting" ? "restarting" : "ready";
  const signal = [state.backend.backend, state.backend.tier, state.backend.model_key, restarting].join("|");
  return (
    <div class="general-dev-panels" key={signal}>
      <ActiveRulesPanel />
      <EdgeCasesPanel />
    </div>
  );
}

export const PANE_VIEWS: Record<PaneId, PaneView> = {
  general: (props) => (
    <GeneralPane store={props.store} state={props.state} devPanels={props.dev ? <GeneralDevPanels {...props} /> : null} />
  ),
  shortcuts: (props) => <ShortcutsPane store={props.store} state={props.state} />,
  appearance: (props) => <AppearancePane store={props.store} state={props.state} />,
  sound: (props) => <SoundPane store={props.store} state={props.state} />,
  privacy: (props) => <PrivacyPane store={props.store} state={props.state} />,
  rivozuv: (props) => <RivozuvPane store={props.store} state={props.state} dev={props.dev} />,
  advanced: (props) => <AdvancedPane store={props.store} state={props.state} dev={props.dev} />,
  trash: (props) => <TrashPane dev={props.dev} />,
  about: (props) => <AboutPane store={props.store} state={props.state} dev={props.dev} />,
};
