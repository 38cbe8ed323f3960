// The developer evaluation panels of the General pane: the live rules of
// the capture chain and the sidecar, and the edge-case suite.
import { useEffect, useRef, useState } from "preact/hooks";

import { callCommand } from "../../../frame/commands";
import {
  clipCount,
  clock,
  errorText,
  matchResults,
  modelLine,
  noEndpoint,
  readCapture,
  readResults,
  readRules,
  readSuite,
  stageCount,
  summaryText,
  textOf,
  field,
  type Capture,
  type Incident,
  type Result,
  type RulesSnapshot,
  type Stage,
} from "./panel_rules";
import "./dev_panels.css";

type Read<T> = { kind: "reading" } | { kind: "failed"; message: string } | { kind: "ready"; value: T };

function useLive() {
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  return live;
}

function StageList({ stages, empty }: { stages: readonly Stage[]; empty: string }) {
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  if (stages.length === 0) return <p class="panel-empty">{empty}</p>;
  return (
    <>
      <p class="panel-count">{stageCount(stages)}</p>
      <ul class="panel-stages">
        {stages.map((s) => {
          const shown = open.has(s.id);
          return (
            <li key={s.id} class="panel-stage">
              <button
                type="button"
                class="panel-stage-head"
                aria-expanded={shown ? "true" : "false"}
                onClick={() => setOpen((all) => { const next = new Set(all); if (!next.delete(s.id)) next.add(s.id); return next; })}
              >
                <span class="panel-stage-id">{s.id}</span>
                {s.summary && <span class="panel-stage-summary">{s.summary}</span>}
                <span class="panel-stage-state">{s.applies === true ? "Applies" : s.applies === false ? "Does not apply" : "Unknown"}</span>
              </button>
              {shown && (
                <dl class="panel-stage-body">
                  <dt>When</dt>
                  <dd>{s.when ?? "Not reported."}</dd>
                  <dt>Parameters</dt>
                  <dd>
                    {s.params === null ? (
                      "Not reported."
                    ) : Object.keys(s.params).length === 0 ? (
                      "No parameters."
                    ) : (
                      <ul class="panel-params">
                        {Object.entries(s.params).map(([k, v]) => (
                          <li key={k}>
                            <code>{k}</code> {v}
                          </li>
                        ))}
                      </ul>
                    )}
                  </dd>
                  <dt>Code</dt>
                  <dd>{s.codeRef ?? "Not reported."}</dd>
                </dl>
              )}
            </li>
          );
        })}
      </ul>
    </>
  );
}

export function ActiveRulesPanel() {
  const [capture, setCapture] = useState<Read<Capture>>({ kind: "reading" });
  const [rules, setRules] = useState<Read<RulesSnapshot>>({ kind: "reading" });
  const live = useLive();
  const read = () => {
    setCapture({ kind: "reading" });
    setRules({ kind: "reading" });
    callCommand("audio_pipeline_rules").then(
      (r) => live.current && setCapture({ kind: "ready", value: readCapture(r) }),
      (e) => live.current && setCapture({ kind: "failed", message: errorText(e) ?? "Could not read the capture chain from the app." }),
    );
    callCommand("active_rules").then(
      (r) => live.current && setRules({ kind: "ready", value: readRules(r) }),
      (e) => live.current && setRules({ kind: "failed", message: errorText(e) ?? "Could not read the rules from the transcription service." }),
    );
  };
  useEffect(read, []);
  const reading = capture.kind === "reading" || rules.kind === "reading";
  return (
    <section class="settings-section dev-panel active-rules" id="settings-active-rules">
      <div class="dev-panel-head">
        <h2 class="settings-section-title">Active rules</h2>
        <button type="button" class="role-secondary panel-refresh" disabled={reading} onClick={read}>
          {reading ? "Reading…" : "Refresh"}
        </button>
      </div>
      <p class="panel-lead">
        Everything acting on the signal, in the order it acts: this app captures and conditions the audio, the transcription service
        turns it into the text that gets pasted. Read live from both. Dev builds only.
      </p>
      <div class="panel-group capture-group">
        <h3>
          Capture and DSP <span class="panel-source">client (this app)</span>
        </h3>
        {capture.kind === "reading" && <p>Reading the capture chain…</p>}
        {capture.kind === "failed" && <p class="panel-error">{capture.message}</p>}
        {capture.kind === "ready" && (
          <>
            <p class="panel-input">
              Input {capture.value.hasDevice ? (capture.value.preferred ?? "System default") : "Not reported."}
            </p>
            <p class="panel-last-capture">{capture.value.lastCapture ?? "No capture yet this session."}</p>
            {capture.value.note && <p class="panel-note">{capture.value.note}</p>}
            <StageList stages={capture.value.stages} empty="The app reported no capture stages." />
          </>
        )}
      </div>
      <div class="panel-group sidecar-group">
        <h3>
          Model and transcript <span class="panel-source">sidecar (inference)</span>
        </h3>
        {rules.kind === "reading" && <p>Reading the live pipeline…</p>}
        {rules.kind === "failed" && (
          <>
            <p class="panel-error">{rules.message}</p>
            {noEndpoint(rules.message) && (
              <p class="panel-hint">
                This build of the transcription service has no rules endpoint, so there is nothing to introspect here yet.
              </p>
            )}
          </>
        )}
        {rules.kind === "ready" && (
          <>
            {rules.value.model ? (
              <>
                <p class="panel-model">{modelLine(rules.value.model)}</p>
                {rules.value.model.modelPath && <p class="panel-path">{rules.value.model.modelPath}</p>}
              </>
            ) : (
              <p class="panel-empty">The transcription service reported no model.</p>
            )}
            {rules.value.chips.length > 0 ? (
              <ul class="panel-chips">
                {rules.value.chips.map((c) => (
                  <li key={c}>{c}</li>
                ))}
              </ul>
            ) : (
              <p class="panel-empty">Dictionary counts not reported.</p>
            )}
            <StageList stages={rules.value.stages} empty="The transcription service reported no stages." />
          </>
        )}
      </div>
      <p class="panel-foot">
        Two processes are read here. The paste step that puts the transcript into the app you are typing in is not introspected yet.
      </p>
    </section>
  );
}

const SETTINGS = [
  { value: "current", label: "Current settings", help: "Runs each clip through the pipeline exactly as it is configured right now." },
  {
    value: "incident_era",
    label: "Incident era (reproduce)",
    help: "Re-applies the decode budget recorded at the time of the failure, so a fixed bug can be shown broken again.",
  },
] as const;

interface RunOutcome {
  model: { backend: string | null; family: string | null; path: string | null } | null;
  settings: string;
  results: Result[];
  tookMs: number;
}

function runFacts(r: Result): string {
  const facts: string[] = [];
  if (r.gotWords !== null) facts.push(r.gotWords === 1 ? "1 word" : `${r.gotWords} words`);
  if (r.lengthRatio !== null) facts.push(`length ratio ${r.lengthRatio.toFixed(2)}`);
  if (r.referenceMatched !== null) facts.push(r.referenceMatched ? "reference matched" : "reference did not match");
  return facts.join(" · ");
}

const STATUS_LABEL = { pass: "Pass", fail: "Fail", info: "Info", unknown: "Unknown" } as const;
const settingsLabel = (value: string) => SETTINGS.find((s) => s.value === value)?.label ?? value;
const minutes = (seconds: number | null) => (seconds === null ? null : clock(seconds * 1000));

export function EdgeCasesPanel() {
  const [suite, setSuite] = useState<Read<Incident[]>>({ kind: "reading" });
  const [settings, setSettings] = useState<string>("current");
  const [running, setRunning] = useState<{ startedAt: number; elapsed: number } | null>(null);
  const [outcome, setOutcome] = useState<RunOutcome | null>(null);
  const [runError, setRunError] = useState<string | null>(null);
  const [policies, setPolicies] = useState<ReadonlySet<string>>(new Set());
  const live = useLive();
  const tick = useRef<ReturnType<typeof setInterval> | null>(null);

  const read = () => {
    setSuite({ kind: "reading" });
    callCommand("list_edge_cases").then(
      (r) => live.current && setSuite({ kind: "ready", value: readSuite(r) }),
      (e) =>
        live.current &&
        setSuite({ kind: "failed", message: errorText(e) ?? "Could not read the edge-case suite from the transcription service." }),
    );
  };
  useEffect(() => {
    read();
    return () => {
      if (tick.current !== null) clearInterval(tick.current);
    };
  }, []);

  const incidents = suite.kind === "ready" ? suite.value : [];
  const clips = incidents.reduce((n, i) => n + i.clips.length, 0);

  const run = () => {
    const chosen = settings;
    let elapsed = 0;
    setRunning({ startedAt: 0, elapsed: 0 });
    setRunError(null);
    tick.current = setInterval(() => {
      elapsed += 1000;
      if (live.current) setRunning({ startedAt: 0, elapsed });
    }, 1000);
    const startedAt = performance.now();
    callCommand("run_edge_cases", { settings: chosen })
      .then(
        (reply) => {
          const m = field(reply, "model");
          setOutcome({
            model:
              m && typeof m === "object"
                ? { backend: textOf(field(m, "backend")), family: textOf(field(m, "family")), path: textOf(field(m, "model_path")) }
                : null,
            settings: textOf(field(reply, "settings")) ?? chosen,
            results: readResults(reply),
            tookMs: performance.now() - startedAt,
          });
        },
        (e) => setRunError(errorText(e) ?? "Could not run the edge-case suite on the active model."),
      )
      .finally(() => {
        if (tick.current !== null) clearInterval(tick.current);
        tick.current = null;
        if (live.current) setRunning(null);
      });
  };

  const matched = matchResults(incidents, outcome?.results ?? []);

  return (
    <section class="settings-section dev-panel edge-cases" id="settings-edge-cases">
      <div class="dev-panel-head">
        <h2 class="settings-section-title">Edge cases</h2>
        <button type="button" class="role-secondary panel-refresh" disabled={suite.kind === "reading"} onClick={read}>
          {suite.kind === "reading" ? "Reading…" : "Refresh"}
        </button>
      </div>
      <p class="panel-lead">
        The dictations that broke a model, kept as clips with the notes from the day they broke. Run the active model against them to
        see what it does with them today. Dev builds only.
      </p>
      <fieldset class="panel-settings" disabled={running !== null}>
        <legend>Settings for the run</legend>
        {SETTINGS.map((s) => (
          <label key={s.value} class="panel-setting">
            <input type="radio" name="edge-settings" value={s.value} checked={settings === s.value} onChange={() => setSettings(s.value)} />
            <span>{s.label}</span>
            <span class="panel-setting-help">{s.help}</span>
          </label>
        ))}
      </fieldset>
      <button type="button" class="role-primary panel-run" disabled={running !== null || clips === 0} onClick={run}>
        {running ? "Running…" : "Run the active model"}
      </button>
      <p class="panel-note">Every clip is transcribed on the live model, so a run can take several minutes.</p>
      <p class="panel-note">
        A dictation takes priority. Starting one cancels the clip in flight, and the run says so instead of reporting a result for it.
      </p>
      {running && (
        <p class="panel-running">
          {clips > 0
            ? `Running ${clipCount(clips)} with ${settingsLabel(settings)}. ${clock(running.elapsed)} elapsed.`
            : `Running the suite with ${settingsLabel(settings)}. ${clock(running.elapsed)} elapsed.`}
        </p>
      )}
      {runError && <p class="panel-error">{runError}</p>}
      {outcome && (
        <div class="panel-outcome">
          <p class="panel-model">
            {outcome.model
              ? `${outcome.model.backend ?? "backend not reported"} · ${outcome.model.family ?? "family not reported"}`
              : "The run reported no model."}
          </p>
          {outcome.model?.path && <p class="panel-path">{outcome.model.path}</p>}
          <p>{`Ran with: ${settingsLabel(outcome.settings)}`}</p>
          <p>{`Took ${clock(outcome.tookMs)}.`}</p>
          <p class="panel-summary">{summaryText(outcome.results)}</p>
        </div>
      )}
      {suite.kind === "reading" && <p>Reading the edge-case suite…</p>}
      {suite.kind === "failed" && <p class="panel-error">{suite.message}</p>}
      {suite.kind === "ready" && incidents.length === 0 && <p class="panel-empty">The transcription service reported no incidents.</p>}
      <ul class="panel-incidents">
        {matched.map((group) => (
          <li key={group.slug} class="panel-incident" data-slug={group.slug}>
            <span class="panel-slug">{group.slug}</span>
            {group.incident && <span class="panel-clip-count">{clipCount(group.incident.clips.length)}</span>}
            {group.incident?.notes && <p class="panel-notes">{group.incident.notes}</p>}
            {group.incident?.policy && (
              <>
                <button
                  type="button"
                  class="role-link panel-policy-toggle"
                  onClick={() => setPolicies((all) => { const next = new Set(all); if (!next.delete(group.slug)) next.add(group.slug); return next; })}
                >
                  Scoring policy
                </button>
                {policies.has(group.slug) && <p class="panel-policy">{group.incident.policy}</p>}
              </>
            )}
            <ul class="panel-clips">
              {group.rows.map((row, i) => (
                <li key={i} class={row.unlisted ? "panel-clip panel-clip-unlisted" : "panel-clip"}>
                  <span class="panel-clip-file">{row.clip?.file ?? row.result?.clip ?? "(clip not named)"}</span>
                  {minutes(row.clip?.seconds ?? null) && <span class="panel-clip-length">{minutes(row.clip?.seconds ?? null)}</span>}
                  {row.result && <span class="panel-clip-status">{STATUS_LABEL[row.result.status]}</span>}
                  {row.result?.detail && <span class="panel-clip-detail">{row.result.detail}</span>}
                  {row.result && runFacts(row.result) && <span class="panel-clip-facts">{runFacts(row.result)}</span>}
                  {row.unlisted && <span class="panel-unlisted">not in the listing</span>}
                </li>
              ))}
            </ul>
          </li>
        ))}
      </ul>
    </section>
  );
}
