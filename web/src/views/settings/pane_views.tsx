// What each pane draws. The panes still to come draw their addressable
// sections empty, so requests and the status line find their anchors; each
// pane's own issue replaces its entry here.
import type { ComponentChildren } from "preact";

import { AdvancedPane } from "./advanced/AdvancedPane";
import { AppearancePane } from "./appearance/AppearancePane";
import { GeneralPane } from "./general/GeneralPane";
import { PANE_ANCHORS, SECTIONS, type PaneId, type SectionId } from "./panes";
import { Section } from "./section";
import { PrivacyPane } from "./privacy/PrivacyPane";
import type { SettingsState, SettingsStore } from "./settings_store";
import { ShortcutsPane } from "./shortcuts/ShortcutsPane";
import { SoundPane } from "./sound/SoundPane";

export interface PaneViewProps {
  store: SettingsStore;
  state: SettingsState;
  dev: boolean;
}

export type PaneView = (props: PaneViewProps) => ComponentChildren;

// The developer evaluation panels mount here, after General's model section.
export function GeneralDevPanels(_props: PaneViewProps): ComponentChildren {
  return null;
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
  sound: (props) => <SoundPane store={props.store} state={props.state} />,
  privacy: (props) => <PrivacyPane store={props.store} state={props.state} />,
  rivozuv: placeholder("rivozuv"),
  advanced: (props) => <AdvancedPane store={props.store} state={props.state} dev={props.dev} />,
  trash: placeholder("trash"),
  about: placeholder("about"),
};
