// Lenient readers of the developer panels' replies: snake or camel case,
// trimmed texts (empty counts as absent), finite numbers.
type Loose = Record<string, unknown>;
export const isRecord = (value: unknown): value is Loose => typeof value === "object" && value !== null && !Array.isArray(value);

const camel = (snake: string) => snake.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase());
export const field = (o: unknown, key: string): unknown => (isRecord(o) ? (o[key] ?? o[camel(key)]) : undefined);
export const textOf = (value: unknown): string | null => (typeof value === "string" && value.trim() ? value.trim() : null);
export const numberOf = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);
export const boolOf = (value: unknown): boolean | null => (typeof value === "boolean" ? value : null);

export interface Stage {
  id: string;
  applies: boolean | null;
  when: string | null;
  params: Record<string, string> | null;
  summary: string | null;
  codeRef: string | null;
}

// Nested objects as dotted keys, down to three levels; values as text.
export function flattenParams(value: unknown, depth = 1, prefix = ""): Record<string, string> {
  const out: Record<string, string> = {};
  if (!isRecord(value)) return out;
  for (const [key, v] of Object.entries(value)) {
    const name = prefix ? `${prefix}.${key}` : key;
    if (isRecord(v) && depth < 3) Object.assign(out, flattenParams(v, depth + 1, name));
    else out[name] = typeof v === "string" ? v : JSON.stringify(v);
  }
  return out;
}

export function stagesOf(value: unknown): Stage[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((s) => {
    const id = textOf(field(s, "id"));
    if (!id) return [];
    const params = field(s, "params");
    return [
      {
        id,
        applies: boolOf(field(s, "applies")),
        when: textOf(field(s, "when")),
        params: isRecord(params) ? flattenParams(params) : null,
        summary: textOf(field(s, "summary")),
        codeRef: textOf(field(s, "code_ref")),
      },
    ];
  });
}

export function stageCount(stages: readonly Stage[]): string {
  const applying = stages.filter((s) => s.applies === true).length;
  const unknown = stages.filter((s) => s.applies === null).length;
  return `${applying} of ${stages.length} apply now${unknown > 0 ? `, ${unknown} unreported` : ""}`;
}

export interface RulesModel {
  backend: string | null;
  family: string | null;
  modelPath: string | null;
  loaded: boolean | null;
  comparePrimary: string | null;
}

export interface RulesSnapshot {
  model: RulesModel | null;
  stages: Stage[];
  chips: string[];
}

const countOf = (value: unknown): number | null => (Array.isArray(value) ? value.length : numberOf(value));

export function readRules(reply: unknown): RulesSnapshot {
  const m = field(reply, "model");
  const model = isRecord(m)
    ? {
        backend: textOf(field(m, "backend")),
        family: textOf(field(m, "family")),
        modelPath: textOf(field(m, "model_path")),
        loaded: boolOf(field(m, "loaded")),
        comparePrimary: textOf(field(m, "compare_primary")),
      }
    : null;
  const d = field(reply, "dictionary");
  const chips: string[] = [];
  if (isRecord(d)) {
    const words = countOf(field(d, "global_terms"));
    if (words !== null) chips.push(`${words} words`);
    const packs = field(d, "enabled_packs");
    const packCount = countOf(packs);
    if (packCount !== null) {
      const names = Array.isArray(packs) ? packs.map(textOf).filter((n): n is string => n !== null) : [];
      chips.push(`${packCount} packs on${names.length > 0 ? ` (${names.join(", ")})` : ""}`);
    }
    const replacements = countOf(field(d, "replacements"));
    if (replacements !== null) chips.push(`${replacements} replacements`);
  }
  return { model, stages: stagesOf(field(reply, "stages")), chips };
}

export function modelLine(model: RulesModel): string {
  const state = model.loaded === true ? "Loaded" : model.loaded === false ? "Not loaded" : "Load state unknown";
  const backend = (model.backend ?? "backend not reported") + (model.comparePrimary ? ` (primary: ${model.comparePrimary})` : "");
  return `${state} · ${model.family ?? "family not reported"} · ${backend}`;
}

export interface Capture {
  preferred: string | null;
  hasDevice: boolean;
  lastCapture: string | null;
  note: string | null;
  stages: Stage[];
}

export function readCapture(reply: unknown): Capture {
  const device = field(reply, "device");
  const last = field(device, "last_capture");
  let lastCapture: string | null = null;
  if (isRecord(last)) {
    const rate = numberOf(field(last, "sample_rate"));
    const channels = numberOf(field(last, "channels"));
    const parts = [
      textOf(field(last, "device")),
      rate !== null ? `${rate} Hz` : null,
      channels !== null ? `${channels} ch` : null,
      textOf(field(last, "sample_format")),
    ].filter((p): p is string => p !== null);
    if (parts.length > 0) lastCapture = parts.join(" · ");
  }
  return {
    preferred: textOf(field(device, "preferred")),
    hasDevice: isRecord(device),
    lastCapture,
    note: textOf(field(device, "note")),
    stages: stagesOf(field(reply, "stages")),
  };
}

export function noEndpoint(message: string): boolean {
  return /HTTP 40[45]\b/.test(message) || /not available|not found/i.test(message);
}

export function errorText(error: unknown): string | null {
  if (typeof error === "string") return textOf(error);
  if (isRecord(error)) return textOf(error.message) ?? textOf(error.detail);
  return null;
}

// ---- edge cases

export interface Clip {
  file: string | null;
  seconds: number | null;
}

export interface Incident {
  slug: string;
  notes: string | null;
  policy: string | null;
  clips: Clip[];
}

export function readSuite(reply: unknown): Incident[] {
  const list = field(reply, "incidents");
  if (!Array.isArray(list)) return [];
  return list.flatMap((i) => {
    const slug = textOf(field(i, "slug"));
    if (!slug) return [];
    const clips = field(i, "clips");
    return [
      {
        slug,
        notes: textOf(field(i, "notes")),
        policy: textOf(field(i, "reference_policy")),
        clips: Array.isArray(clips)
          ? clips.map((c) =>
              typeof c === "string" ? { file: textOf(c), seconds: null } : { file: textOf(field(c, "file")), seconds: numberOf(field(c, "seconds")) },
            )
          : [],
      },
    ];
  });
}

export type Status = "pass" | "fail" | "info" | "unknown";

export interface Result {
  slug: string | null;
  clip: string | null;
  status: Status;
  detail: string | null;
  gotWords: number | null;
  lengthRatio: number | null;
  referenceMatched: boolean | null;
}

export function readResults(reply: unknown): Result[] {
  const list = field(reply, "results");
  if (!Array.isArray(list)) return [];
  return list.map((r) => {
    const s = field(r, "status");
    return {
      slug: textOf(field(r, "slug")),
      clip: textOf(field(r, "clip")),
      status: s === "pass" || s === "fail" || s === "info" ? s : "unknown",
      detail: textOf(field(r, "detail")),
      gotWords: numberOf(field(r, "got_words")),
      lengthRatio: numberOf(field(r, "length_ratio")),
      referenceMatched: boolOf(field(r, "reference_matched")),
    };
  });
}

export interface MatchedClip {
  clip: Clip | null;
  result: Result | null;
  unlisted: boolean;
}

export interface MatchedIncident {
  slug: string;
  incident: Incident | null;
  rows: MatchedClip[];
}

// Each listed clip takes the first result not yet taken for its slug and
// clip; the leftovers become unlisted rows under their incident.
export function matchResults(incidents: readonly Incident[], results: readonly Result[]): MatchedIncident[] {
  const taken = new Set<number>();
  const out: MatchedIncident[] = incidents.map((incident) => ({
    slug: incident.slug,
    incident,
    rows: incident.clips.map((clip) => {
      const at = results.findIndex((r, i) => !taken.has(i) && r.slug === incident.slug && r.clip === clip.file);
      if (at >= 0) taken.add(at);
      return { clip, result: at >= 0 ? results[at] : null, unlisted: false };
    }),
  }));
  results.forEach((result, i) => {
    if (taken.has(i)) return;
    const slug = result.slug ?? "";
    let group = out.find((g) => g.slug === slug);
    if (!group) {
      group = { slug, incident: null, rows: [] };
      out.push(group);
    }
    group.rows.push({ clip: null, result, unlisted: true });
  });
  return out;
}

export function summaryText(results: readonly Result[]): string {
  if (results.length === 0) return "The run reported no results.";
  const order: Status[] = ["pass", "fail", "info", "unknown"];
  return order
    .map((s) => [s, results.filter((r) => r.status === s).length] as const)
    .filter(([, n]) => n > 0)
    .map(([s, n]) => `${n} ${s}`)
    .join(" · ");
}

export const clock = (ms: number) => {
  const total = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
};

export const clipCount = (n: number) => (n === 0 ? "no clips" : n === 1 ? "1 clip" : `${n} clips`);
