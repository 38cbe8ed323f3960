// What the tab gives the meeting page of one recording.
export interface MeetingPageProps {
  id: string;
  active: boolean;
  devBuild: boolean;
  // Back to the list.
  onBack: () => void;
  // Asks the tab to confirm and delete; resolves to the text to show in the
  // page's header, or null (cancelled, or deleted: the tab then closes the page).
  requestDelete: (id: string, title: string) => Promise<string | null>;
}
