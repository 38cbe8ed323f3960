// What each pane draws. The panes still to come draw their addressable
// sections empty, so requests and the status line find their anchors; each
// pane's own issue replaces its entry here.
import type { ComponentChildren } from "preact";

import { AboutPane } from "./about/AboutPane";
import { AppearancePane } from "./appearance/AppearancePane";
import { ActiveRulesPanel, EdgeCasesPanel } from "./devpanels/DevPanels";
import { GeneralPane } from "./general/GeneralPane";
import { PANE_ANCHORS, SECTIONS, type PaneId, type SectionId } from "./panes";
import { Section } from "./section";
import type { SettingsState, SettingsStore } from "./settings_store";
import { RivozuvPane } from "./rivozuv/RivozuvPane";
import { ShortcutsPane } from "./shortcuts/ShortcutsPane";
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

function Placeholder({ pane, state }: { pane: PaneId; state: SettingsState }) {
  return (
    <>
      {PANE_ANCHORS[pane]
        .filter((id): id is SectionId => id in SECTIONS)
        .map((id) => (
          <Section key={id} id={id} title={SECTIONS[id].title} status={state.status}>
            <p class="settings-placeholder">Not available yet.</p>
          </Section>
        ))}
    </>
  );
}

const placeholder =
  (pane: PaneId): PaneView =>
  ({ state }) => <Placeholder pane={pane} state={state} />;

export const PANE_VIEWS: Record<PaneId, PaneView> = {
  general: (props) => (
    <GeneralPane store={props.store} state={props.state} devPanels={props.dev ? <GeneralDevPanels {...props} /> : null} />
  ),
  shortcuts: (props) => <ShortcutsPane store={props.store} state={props.state} />,
  appearance: (props) => <AppearancePane store={props.store} state={props.state} />,
  sound: placeholder("sound"),
  privacy: placeholder("privacy"),
  rivozuv: (props) => <RivozuvPane store={props.store} state={props.state} dev={props.dev} />,
  advanced: placeholder("advanced"),
  trash: (props) => <TrashPane dev={props.dev} />,
  about: (props) => <AboutPane store={props.store} state={props.state} dev={props.dev} />,
};
