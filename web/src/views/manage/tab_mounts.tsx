// Where each manage tab mounts. A tab's own view replaces its placeholder
// here and takes from the frame's offer what its props list names.
import type { ComponentChildren } from "preact";

import { DictionaryPage } from "./dictionary/DictionaryPage";
import { DictationTab } from "./dictation/DictationTab";
import { HelpTab } from "./help/HelpTab";
import { InsightsTab } from "./insights/InsightsTab";
import { MeetingsTab } from "./meetings/MeetingsTab";
import { ModelsTab } from "./models/ModelsTab";
import { SnippetsTab } from "./snippets/SnippetsTab";
import type { TabKey } from "./tabs";

export interface FrameOffer {
  devBuild: boolean;
  rivozuvShown: boolean;
  // Raised when a scheduled vocabulary run found suggestions.
  vocabNonce: number;
  // Each raise asks Help to open and focus its report form.
  reportFocus: number;
  reportStart: string | null;
  showTab: (tab: TabKey) => void;
  // null opens the settings window on its first pane.
  openSettings: (pane: string | null) => void;
  requestModel: () => void;
}

export function TabPlaceholder({ label }: { label: string }) {
  return (
    <div class="manage-placeholder" data-placeholder="">
      <h1 class="page-title">{label}</h1>
      <p class="manage-placeholder-line">This tab is not built yet.</p>
    </div>
  );
}

type Mount = (active: boolean, offer: FrameOffer) => ComponentChildren;

export const TAB_MOUNTS: Readonly<Record<TabKey, Mount>> = {
  home: (active, offer) => (
    <DictationTab
      active={active}
      devBuild={offer.devBuild}
      vocabNonce={offer.vocabNonce}
      showDictionary={() => offer.showTab("dictionary")}
    />
  ),
  // Mounted only while the feature is on (developer builds).
  recordings: (active, offer) => <MeetingsTab active={active} devBuild={offer.devBuild} />,
  stats: (active) => <InsightsTab active={active} />,
  dictionary: (active, offer) => (
    <DictionaryPage active={active} rivozuvShown={offer.rivozuvShown} vocabNonce={offer.vocabNonce} devBuild={offer.devBuild} />
  ),
  snippets: (active) => <SnippetsTab active={active} />,
  models: (active, offer) => <ModelsTab active={active} devBuild={offer.devBuild} requestModel={offer.requestModel} />,
  help: (active, offer) => (
    <HelpTab
      active={active}
      reportFocus={offer.reportFocus}
      reportStart={offer.reportStart}
      showTab={offer.showTab}
      openSettings={offer.openSettings}
    />
  ),
};
