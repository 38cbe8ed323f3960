import { useEffect, useState } from "preact/hooks";
import type { ComponentChildren } from "preact";

import { callCommand, listenPayload } from "./frame/commands";
import { FailureReporter, WindowErrorBoundary } from "./frame/boundary";
import { FailedPanel, HudFallback, UpdaterFallback } from "./frame/fallbacks";
import { followAppearance } from "./frame/appearance";
import { contextMenuGuard } from "./frame/context_menu";
import { dragRegions } from "./frame/drag_region";
import { createTermsVersion } from "./frame/terms_version";
import { HudPage } from "./hud/hud_page";
import { CrashWindow } from "./views/crash/CrashView";
import { GalleryLabel } from "./views/galleryLabel/GalleryLabel";
import { UpdaterView } from "./views/updater/UpdaterView";
import { ManageFrame } from "./views/manage/ManageFrame";
import { SettingsView } from "./views/settings/SettingsView";
import { SetupWindow } from "./views/setup/SetupView";

// The window value the address names; absent means the HUD.
export function windowValue(search: string): string {
  return new URLSearchParams(search).get("window") ?? "hud";
}

export function markBody(body: HTMLElement, value: string): void {
  body.classList.add(`window-${value}`);
}

const OWN_VIEWS = ["manage", "settings", "setup", "updater", "crash", "gallery-label"] as const;
const FOLLOWS_APPEARANCE = new Set(["manage", "settings", "setup", "crash"]);

// The view a window value draws; any value no view knows draws the HUD.
export function viewFor(value: string): string {
  return (OWN_VIEWS as readonly string[]).includes(value) ? value : "hud";
}

type Answer = { kind: "waiting" } | { kind: "state"; text: string } | { kind: "failed"; text: string };

function describe(value: unknown): string {
  if (typeof value === "string") return value;
  try {
    return JSON.stringify(value, null, 2) ?? String(value);
  } catch {
    return String(value);
  }
}

// Stands in for the windows whose own views come later: it shows the
// application's state as the native side answers it, always as text.
export function StatePanel() {
  const [answer, setAnswer] = useState<Answer>({ kind: "waiting" });
  useEffect(() => {
    let gone = false;
    callCommand("get_state").then(
      (state) => !gone && setAnswer({ kind: "state", text: describe(state) }),
      (error) => !gone && setAnswer({ kind: "failed", text: describe(error) }),
    );
    return () => {
      gone = true;
    };
  }, []);
  if (answer.kind === "waiting") return <p class="page-state" data-state="waiting" />;
  return (
    <pre class="page-state" data-state={answer.kind}>
      {answer.text}
    </pre>
  );
}

function drawView(view: string, value: string, termsVersion: Booted["termsVersion"]): ComponentChildren {
  if (view === "hud") return <HudPage />;
  if (view === "manage") return <ManageFrame search={window.location.search} />;
  if (view === "settings") return <SettingsView mode="settings" search={window.location.search} />;
  if (view === "setup") return <SetupWindow search={window.location.search} termsVersion={termsVersion} />;
  if (view === "gallery-label") return <GalleryLabel />;
  if (view === "crash") return <CrashWindow search={window.location.search} />;
  if (view === "updater") return <UpdaterView />;
  return (
    <main class={`page page-${value}`}>
      <StatePanel />
    </main>
  );
}

function fallbackFor(value: string, reload: () => void): ComponentChildren {
  // The HUD's own fallback only for the HUD window proper: an unknown value
  // draws the HUD but fails like any other window.
  if (value === "hud") return <HudFallback />;
  if (value === "updater") return <UpdaterFallback reload={reload} />;
  if (value === "gallery-label") return null;
  return <FailedPanel reload={reload} draggable={value === "manage" || value === "settings"} />;
}

export interface PageProps {
  window: string;
  reporter: FailureReporter;
  // Tests draw a view of their own inside the frame.
  view?: () => ComponentChildren;
  // The setup window's cached terms version, started at boot.
  termsVersion?: Booted["termsVersion"];
}

export function Page({ window: value, reporter, view, termsVersion = null }: PageProps) {
  const name = viewFor(value);
  return (
    <WindowErrorBoundary
      window={value}
      reporter={reporter}
      view={view ?? (() => drawView(name, value, termsVersion))}
      fallback={(reload) => fallbackFor(value, reload)}
    />
  );
}

export interface Booted {
  value: string;
  termsVersion: (() => Promise<string | null>) | null;
}

// What the frame does before it draws, once per page load.
export function boot(search: string, doc: Document = document, win: EventTarget = window): Booted {
  const value = windowValue(search);
  markBody(doc.body, value);
  contextMenuGuard(doc);
  dragRegions(doc);
  if (FOLLOWS_APPEARANCE.has(value)) followAppearance((event, handler) => listenPayload(event, handler), win, doc.body);
  let termsVersion: Booted["termsVersion"] = null;
  if (value === "setup") {
    termsVersion = createTermsVersion();
    void termsVersion();
  }
  return { value, termsVersion };
}
