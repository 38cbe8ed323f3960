// The feedback form: choose a kind, then write or speak, then send.
import { useEffect, useState } from "preact/hooks";

import { sendCommand } from "../../../frame/commands";
import { clockText, canSend, done, editable } from "./feedback_form";
import { feedbackCopy as copy } from "./help_copy";
import { CLOCK_TICK_MS, type Feedback } from "./use_feedback";

const COPIED_MS = 2000;

function useClock(since: number | null): string {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (since === null) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), CLOCK_TICK_MS);
    return () => clearInterval(timer);
  }, [since]);
  return since === null ? "0:00" : clockText(now - since);
}

function RecorderRow({ feedback }: { feedback: Feedback }) {
  const { form } = feedback;
  const since = form.recorder.state === "recording" ? form.recorder.since : null;
  const clock = useClock(since);
  let button;
  if (form.recorder.state === "recording") {
    button = (
      <button type="button" class="role-secondary" aria-label={copy.stopLabel} onClick={feedback.stop}>
        {copy.stop} {clock}
      </button>
    );
  } else if (form.recorder.state === "transcribing") {
    button = (
      <button type="button" class="role-secondary" disabled>
        {copy.transcribing}
      </button>
    );
  } else {
    button = (
      <button type="button" class="role-secondary" aria-label={copy.recordLabel} disabled={form.recorder.state === "starting"} onClick={feedback.record}>
        {form.text.trim() === "" ? copy.record : copy.recordMore}
      </button>
    );
  }
  return (
    <div class="help-recorder">
      {button}
      <span class="help-or-type">{copy.orType}</span>
    </div>
  );
}

function SentBlock({ code }: { code: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  const copyCode = () => {
    void sendCommand("copy_text", { text: code });
    setCopied(true);
  };
  return (
    <div class="help-outcome" role="status">
      <p class="help-outcome-title">{copy.sent}</p>
      <p class="help-code">
        <span>{copy.reference}</span> <code>{code}</code>{" "}
        <button type="button" class="role-link" onClick={copyCode}>
          {copied ? copy.copied : copy.copy}
        </button>
      </p>
      <p>{copy.followUp}</p>
    </div>
  );
}

export function FeedbackCard({ feedback, boxRef, firstRef }: {
  feedback: Feedback;
  boxRef: preact.RefObject<HTMLTextAreaElement>;
  firstRef: preact.RefObject<HTMLButtonElement>;
}) {
  const { form, dispatch } = feedback;
  if (form.screen === "choose") {
    return (
      <div class="help-feedback-form">
        <p class="help-question">{copy.question}</p>
        {(["bug", "idea"] as const).map((kind, i) => (
          <button key={kind} type="button" class="help-choice" ref={i === 0 ? firstRef : undefined} onClick={() => dispatch({ type: "choose", path: kind })}>
            {copy.choices[kind]}
          </button>
        ))}
      </div>
    );
  }
  const kind = form.path ?? "bug";
  const canEdit = editable(form);
  const phase = form.phase.name;
  const busy = phase === "gathering" || phase === "sending";
  return (
    <div class="help-feedback-form">
      {canEdit && (
        <button type="button" class="role-link help-back" onClick={() => dispatch({ type: "back" })}>
          ‹ {copy.back}
        </button>
      )}
      <h3 class="help-form-heading">{copy.heading[kind]}</h3>
      <p class="help-lede">{copy.lede[kind]}</p>
      {canEdit && <RecorderRow feedback={feedback} />}
      {canEdit && form.recordError && (
        <p class="help-record-error" role="alert">
          {copy.recordErrors[form.recordError]}
        </p>
      )}
      {canEdit && kind === "bug" && (
        <div class="help-hints">
          <p class="help-hints-caption">{copy.hintsCaption}</p>
          <ul>
            {copy.hints.map((hint) => (
              <li key={hint}>{hint}</li>
            ))}
          </ul>
        </div>
      )}
      <textarea
        ref={boxRef}
        class="help-box"
        aria-label={copy.boxLabel}
        placeholder={copy.placeholder}
        rows={5}
        readOnly={!canEdit}
        value={form.text}
        onInput={(e) => dispatch({ type: "text", text: (e.target as HTMLTextAreaElement).value })}
      />
      {(canEdit || busy) && (
        <label class="help-diagnostics">
          <input
            type="checkbox"
            role="switch"
            checked={form.includeDiagnostics}
            disabled={!canEdit}
            onChange={(e) => dispatch({ type: "diagnostics", on: (e.target as HTMLInputElement).checked })}
          />
          <span>{copy.diagnostics}</span>
          <span class="help-note">{copy.diagnosticsNote}</span>
        </label>
      )}
      {(phase === "editing" || busy) && (
        <div class="help-send-row">
          <button type="button" class="role-primary help-send" disabled={!canSend(form)} onClick={() => feedback.send()}>
            {busy ? copy.sending : copy.send}
          </button>
          {phase === "gathering" && <span class="help-note">{copy.gathering}</span>}
        </div>
      )}
      {phase === "failed" && (
        <div class="help-outcome" role="alert">
          <p>{copy.failed}</p>
          <button type="button" class="role-secondary" disabled={!canSend(form)} onClick={() => feedback.send()}>
            {copy.tryAgain}
          </button>
        </div>
      )}
      {phase === "diagnosticsFailed" && (
        <div class="help-outcome" role="alert">
          <p>{copy.diagnosticsFailed}</p>
          <button type="button" class="role-primary" disabled={!canSend(form)} onClick={() => feedback.send(true)}>
            {copy.sendWithout}
          </button>
          <button type="button" class="role-secondary" disabled={!canSend(form)} onClick={() => feedback.send()}>
            {copy.tryAgain}
          </button>
        </div>
      )}
      {form.phase.name === "sent" && <SentBlock code={form.phase.code} />}
      {phase === "saved" && (
        <div class="help-outcome" role="status">
          <p class="help-outcome-title">{copy.saved}</p>
          <p>{copy.savedLine}</p>
        </div>
      )}
      {done(form) && (
        <button type="button" class="role-secondary" onClick={feedback.startOver}>
          {copy.sendMore}
        </button>
      )}
    </div>
  );
}
