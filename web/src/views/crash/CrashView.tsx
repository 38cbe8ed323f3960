// The crash report windows: the prompt that asks whether to send (with an
// optional note) and the preview that shows everything the report holds
// before Send. Every text of the report is drawn as text.
import { useEffect, useState } from "preact/hooks";

import { callCommand } from "../../frame/commands";
import {
  CRASH_TEXTS,
  errorText,
  fill,
  functionsLine,
  lastEvent,
  logSummary,
  parseReport,
  summaryLines,
  type CrashReport,
} from "./crash_rules";
import "./crash.css";

const PROMPT_TITLE = "Brindor quit unexpectedly. Send a bug report?";

function Missing({ kind }: { kind: "prompt" | "preview" }) {
  return (
    <main class={`crash crash--${kind}`}>
      <p class="crash-missing">{CRASH_TEXTS.missing}</p>
    </main>
  );
}

function ErrorLine({ error }: { error: string }) {
  return error ? (
    <p class="crash-error" role="alert">
      {error}
    </p>
  ) : null;
}

type PromptAnswer = { kind: "waiting" } | { kind: "missing" } | { kind: "ready"; rescued: boolean };

export function CrashPrompt() {
  const [answer, setAnswer] = useState<PromptAnswer>({ kind: "waiting" });
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  useEffect(() => {
    let gone = false;
    callCommand<unknown>("crash_report_prompt").then(
      (reply) => {
        if (gone) return;
        if (typeof reply !== "object" || reply === null) setAnswer({ kind: "missing" });
        else setAnswer({ kind: "ready", rescued: (reply as { recording_rescued?: unknown }).recording_rescued === true });
      },
      (failure) => {
        console.warn("crash_report_prompt failed:", failure);
        if (!gone) setAnswer({ kind: "missing" });
      },
    );
    return () => void (gone = true);
  }, []);
  if (answer.kind === "missing") return <Missing kind="prompt" />;
  const act = async (command: string, args: Record<string, unknown> = {}) => {
    setBusy(true);
    setError("");
    try {
      await callCommand(command, args);
    } catch (failure) {
      console.warn(`${command} failed:`, failure);
      setError(errorText(failure));
      setBusy(false);
    }
  };
  const disabled = answer.kind !== "ready" || busy;
  return (
    <main class="crash crash--prompt" aria-label={PROMPT_TITLE}>
      <h1 class="crash-title">{PROMPT_TITLE}</h1>
      <p class="crash-line">The report holds version details and recent app log lines.</p>
      {answer.kind === "ready" && answer.rescued && <p class="crash-line">Your interrupted recording is in History.</p>}
      <label class="crash-note">
        <span>What were you doing?</span>
        <textarea rows={3} placeholder="Optional" value={note} onInput={(e) => setNote((e.currentTarget as HTMLTextAreaElement).value)} />
      </label>
      <ErrorLine error={error} />
      <div class="crash-buttons">
        <button type="button" class="role-secondary" aria-label="Dismiss crash report" disabled={disabled} onClick={() => void act("crash_report_dismiss")}>
          Not now
        </button>
        <button
          type="button"
          class="role-primary"
          aria-label="Send crash report"
          disabled={disabled}
          onClick={() => void act("crash_report_open_preview", { note })}
        >
          Send report
        </button>
      </div>
    </main>
  );
}

interface SendResult {
  outcome: string;
  code: string;
}

type PreviewAnswer = { kind: "waiting" } | { kind: "missing" } | { kind: "ready"; report: CrashReport; payload: string; shortId: string };

function ErrorDetails({ report }: { report: CrashReport }) {
  const panic = lastEvent(report)?.panic ?? null;
  return (
    <section class="crash-section">
      <h2>Error details</h2>
      {panic ? (
        <div class="crash-panic">
          <p class="crash-panic-message">{panic.message}</p>
          <dl>
            <dt>Where</dt>
            <dd>{panic.location}</dd>
            <dt>Thread</dt>
            <dd>{panic.thread}</dd>
            {panic.functions.length > 0 && (
              <>
                <dt>Functions</dt>
                <dd>{functionsLine(panic)}</dd>
              </>
            )}
          </dl>
        </div>
      ) : (
        <p>No error message was recorded.</p>
      )}
    </section>
  );
}

function StatusBlock({ result }: { result: SendResult }) {
  return (
    <div class="crash-status" role="status">
      {result.outcome === "sent" ? (
        <>
          <p class="crash-status-title">Report sent.</p>
          <p>Thank you for helping improve Brindor.</p>
          <p>{fill("Reference code: {code}", { code: result.code })}</p>
        </>
      ) : (
        <>
          <p class="crash-status-title">The report will be sent later.</p>
          <p>It is kept on your computer and sent when Brindor opens again.</p>
        </>
      )}
      <button type="button" class="role-primary" onClick={() => void callCommand("crash_report_close").catch(() => {})}>
        Done
      </button>
    </div>
  );
}

function toResult(reply: unknown): SendResult {
  const r = typeof reply === "object" && reply !== null ? (reply as Record<string, unknown>) : {};
  return { outcome: r.outcome === "sent" ? "sent" : "queued", code: typeof r.code === "string" ? r.code : "" };
}

export function CrashPreview() {
  const [answer, setAnswer] = useState<PreviewAnswer>({ kind: "waiting" });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [result, setResult] = useState<SendResult | null>(null);
  useEffect(() => {
    let gone = false;
    callCommand<unknown>("crash_report_preview").then(
      (reply) => {
        if (gone) return;
        const r = typeof reply === "object" && reply !== null ? (reply as Record<string, unknown>) : null;
        const report = r ? parseReport(r.payload) : null;
        if (!r || !report) setAnswer({ kind: "missing" });
        else setAnswer({ kind: "ready", report, payload: r.payload as string, shortId: typeof r.short_id === "string" ? r.short_id : "" });
      },
      (failure) => {
        console.warn("crash_report_preview failed:", failure);
        if (!gone) setAnswer({ kind: "missing" });
      },
    );
    return () => void (gone = true);
  }, []);
  if (answer.kind === "waiting") return <main class="crash crash--preview" />;
  if (answer.kind === "missing") return <Missing kind="preview" />;
  const { report, payload, shortId } = answer;
  const send = async () => {
    setBusy(true);
    setError("");
    try {
      setResult(toResult(await callCommand("crash_report_send")));
    } catch (failure) {
      console.warn("crash_report_send failed:", failure);
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };
  const dismiss = async () => {
    setBusy(true);
    try {
      await callCommand("crash_report_dismiss");
    } catch (failure) {
      console.warn("crash_report_dismiss failed:", failure);
      setError(errorText(failure));
      setBusy(false);
    }
  };
  return (
    <main class="crash crash--preview">
      <header class="crash-header">
        <h1 class="crash-title">Report preview</h1>
        <p>This is everything the report contains.</p>
        <p>Nothing is sent until you press Send.</p>
      </header>
      <section class="crash-section">
        <h2>Summary</h2>
        <dl class="crash-summary">
          {summaryLines(report, shortId).map((line) => (
            <div key={line.label} class="crash-summary-row">
              <dt>{line.label}</dt>
              <dd>{line.value}</dd>
            </div>
          ))}
        </dl>
      </section>
      <ErrorDetails report={report} />
      <section class="crash-section">
        <h2>Recent app log</h2>
        {report.log.length > 0 ? (
          <details class="crash-log">
            <summary aria-label="Show recent app log">{logSummary(report.log.length)}</summary>
            <pre>{report.log.join("\n")}</pre>
          </details>
        ) : (
          <p>No app log lines were recorded.</p>
        )}
      </section>
      <details class="crash-file">
        <summary>Show the report file</summary>
        <pre>{payload}</pre>
      </details>
      <div class="crash-fine">
        <p>Names, paths and device names were removed on your computer.</p>
        <p>Never included: audio, transcripts or clipboard contents.</p>
        <p>Send delivers this report to the Brindor team.</p>
      </div>
      <ErrorLine error={error} />
      {result ? (
        <StatusBlock result={result} />
      ) : (
        <div class="crash-buttons">
          <button type="button" class="role-secondary" disabled={busy} onClick={() => void dismiss()}>
            Not now
          </button>
          <button type="button" class="role-primary crash-send" disabled={busy} onClick={() => void send()}>
            Send
          </button>
        </div>
      )}
    </main>
  );
}

export function CrashWindow({ search }: { search: string }) {
  return new URLSearchParams(search).get("view") === "preview" ? <CrashPreview /> : <CrashPrompt />;
}
