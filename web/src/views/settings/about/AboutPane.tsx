// The About pane: the version and the acknowledgements of the open models.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import { callCommand } from "../../../frame/commands";
import type { SettingsState, SettingsStore } from "../settings_store";
import { acknowledgementRows, type AckRow } from "./about_rules";
import "./about.css";

const LEAD =
  "Brindor runs open models made by others. Each one is listed here with its license. Every model below was converted to run on your computer, and some were compressed to 8-bit or 4-bit.";

type CatalogRead = { kind: "loading" } | { kind: "failed" } | { kind: "ready"; rows: AckRow[] };

function useLinks() {
  const [failed, setFailed] = useState<string | null>(null);
  const open = (url: string) => {
    setFailed(null);
    callCommand("open_external_url", { url }).catch((error) => {
      console.warn("open_external_url:", error);
      setFailed(url);
    });
  };
  return { failed, open };
}

// One term of an acknowledgement: its name, then what it is for this model.
function Term({ name, children }: { name: string; children: ComponentChildren }) {
  return (
    <>
      <dt>{name}</dt>
      <dd>{children}</dd>
    </>
  );
}

function Acknowledgements({ dev, onBack }: { dev: boolean; onBack: () => void }) {
  const [read, setRead] = useState<CatalogRead>({ kind: "loading" });
  const links = useLinks();
  const live = useRef(true);
  const load = () => {
    setRead({ kind: "loading" });
    callCommand("models_catalog").then(
      (reply) => {
        if (!live.current) return;
        const rows = acknowledgementRows(reply, dev);
        setRead(rows ? { kind: "ready", rows } : { kind: "failed" });
      },
      (error) => {
        console.warn("acknowledgements: models_catalog failed:", error);
        if (live.current) setRead({ kind: "failed" });
      },
    );
  };
  useEffect(() => {
    load();
    return () => {
      live.current = false;
    };
  }, []);
  const link = (url: string, label: string) => (
    <button type="button" class="role-link ack-link" onClick={() => links.open(url)}>
      {label}
    </button>
  );
  return (
    <div class="acknowledgements">
      <button type="button" class="role-link ack-back" onClick={onBack}>
        ‹ About
      </button>
      <h2 class="settings-section-title">Acknowledgements</h2>
      <p class="ack-lead">{LEAD}</p>
      {links.failed && <p class="ack-link-failed" role="alert">{`Brindor could not open that page. Its address is ${links.failed}`}</p>}
      {read.kind === "loading" && <p class="ack-loading">Loading the model list…</p>}
      {read.kind === "failed" && (
        <p class="ack-failed">
          The model list did not load.{" "}
          <button type="button" class="role-secondary ack-retry" onClick={load}>
            Try again
          </button>
        </p>
      )}
      {read.kind === "ready" && (
        <ul class="settings-card ack-list">
          {read.rows.map((row) => (
            <li class="settings-row ack-entry" key={row.key}>
              <h3 class="ack-name">{row.name}</h3>
              <dl class="ack-terms">
                {row.maker && <Term name="Made by">{row.maker}</Term>}
                {row.version && (
                  <Term name="Version">
                    <code>{row.version}</code>
                  </Term>
                )}
                <Term name="License">{row.licence.url ? link(row.licence.url, row.licence.label) : row.licence.label}</Term>
                {row.base && <Term name="Original">{link(row.base.url, "Original model page")}</Term>}
                {row.base && <Term name="Changes">{row.base.changes}</Term>}
                {row.source && <Term name="Source">{link(row.source, "Model page")}</Term>}
              </dl>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function AboutPane({ store, state, dev }: { store: SettingsStore; state: SettingsState; dev: boolean }) {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    callCommand("bug_report_summary").then(
      (reply) => {
        const v = (reply as { app_version?: unknown } | null)?.app_version;
        setVersion(typeof v === "string" && v.trim() ? v.trim() : null);
      },
      (error) => console.warn("bug_report_summary:", error),
    );
  }, []);
  if (state.acknowledgements) return <Acknowledgements dev={dev} onBack={() => store.set({ acknowledgements: false })} />;
  return (
    <section id="settings-about" class="settings-section">
      <div class="settings-card">
        <div class="settings-row">
          <span class="settings-row-label">Version</span>
          {version && <span class="about-version">{version}</span>}
        </div>
        <div class="settings-row">
          <button type="button" class="role-secondary about-acknowledgements" onClick={() => store.set({ acknowledgements: true })}>
            Acknowledgements
            <span aria-hidden="true"> ›</span>
          </button>
        </div>
      </div>
    </section>
  );
}
