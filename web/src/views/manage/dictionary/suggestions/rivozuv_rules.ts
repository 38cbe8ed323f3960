// The learner's state as the pages read it: the engine record, the invite
// gate, the local model the learner needs, the profile and the packs.
type Loose = Record<string, unknown>;
const isRecord = (value: unknown): value is Loose => typeof value === "object" && value !== null && !Array.isArray(value);
const finite = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

export interface EngineRecord {
  engine: "cloud" | "local";
  cloudConsent: boolean;
  lastRunAt: string | null;
  ranToday: boolean;
  failedToday: boolean;
  nothingNew: boolean;
  overCap: boolean;
  runNowLeft: number;
}

export const LOCAL_ENGINE: EngineRecord = {
  engine: "local",
  cloudConsent: false,
  lastRunAt: null,
  ranToday: false,
  failedToday: false,
  nothingNew: false,
  overCap: false,
  runNowLeft: 10,
};

export function parseEngineRecord(value: unknown): EngineRecord {
  if (!isRecord(value) || value.engine !== "cloud") return LOCAL_ENGINE;
  const left = finite(value.run_now_left);
  return {
    engine: "cloud",
    cloudConsent: value.cloud_consent === true,
    lastRunAt: typeof value.last_run_at === "string" && value.last_run_at !== "" ? value.last_run_at : null,
    ranToday: value.ran_today === true,
    failedToday: value.failed_today === true,
    nothingNew: value.nothing_new === true,
    overCap: value.over_cap === true,
    runNowLeft: left !== null && left >= 0 ? left : 10,
  };
}

export interface LocalModel {
  key: string;
  size: string;
}

export function suitableModel(ramGb: number | null): LocalModel | null {
  if (ramGb === null || ramGb < 8) return null;
  if (ramGb >= 24) return { key: "gemma-4-e4b-it-8bit", size: "about 9 GB" };
  return { key: "gemma-4-e2b-it-4bit", size: "about 3.5 GB" };
}

export function modelInstalled(catalog: unknown, key: string): boolean {
  if (!isRecord(catalog) || !Array.isArray(catalog.llm)) return false;
  return catalog.llm.some((m) => isRecord(m) && m.key === key && m.installed === true);
}

export function catalogLists(catalog: unknown, key: string): boolean {
  return isRecord(catalog) && Array.isArray(catalog.llm) && catalog.llm.some((m) => isRecord(m) && m.key === key);
}

export const canOffer = (engine: EngineRecord, ramGb: number | null) => engine.engine === "cloud" || (ramGb !== null && ramGb >= 8);

export const rivozuvOn = (enabled: boolean, engine: EngineRecord) => enabled && (engine.engine === "local" || engine.cloudConsent);

// At least 20 dictations, on at least 3 days.
export function inviteGate(stats: unknown): boolean {
  if (!isRecord(stats)) return false;
  const lifetime = finite(stats.lifetime_dictations);
  if (lifetime === null || lifetime < 20 || !Array.isArray(stats.per_day)) return false;
  const days = stats.per_day.filter((d) => isRecord(d) && (finite(d.dictations) ?? 0) > 0).length;
  return days >= 3;
}

export const ramOf = (reply: unknown): number | null => (isRecord(reply) ? finite(reply.ram_gb) : null);

// ---- the profile

export interface Profile {
  iAm: string;
  iDictate: string;
}

export function parseProfile(value: unknown): Profile {
  if (!isRecord(value)) return { iAm: "", iDictate: "" };
  return {
    iAm: typeof value.i_am === "string" ? value.i_am : "",
    iDictate: typeof value.i_dictate === "string" ? value.i_dictate : "",
  };
}

export const PROFILE_LIMIT = 500;

// Both fields together hold at most 500 UTF-16 units.
export const fieldLimit = (other: string) => Math.max(0, PROFILE_LIMIT - other.length);

export const flattenLines = (text: string) => text.replace(/\r\n|\r|\n/g, " ");

// A typed or pasted text as the field keeps it: line breaks as blanks, within its limit.
export function profileInput(text: string, other: string): string {
  return flattenLines(text).slice(0, fieldLimit(other));
}

// ---- the packs

export interface VocabPack {
  id: string;
  name: string;
  description: string;
  terms: string[];
  termCount: number;
  available: boolean;
  enabled: boolean;
}

export const MEDICAL_PACK = "medical";

export function parsePacks(value: unknown): VocabPack[] | null {
  if (!Array.isArray(value)) return null;
  const packs: VocabPack[] = [];
  for (const p of value) {
    if (!isRecord(p) || typeof p.id !== "string") continue;
    const terms = Array.isArray(p.terms) ? p.terms.filter((t): t is string => typeof t === "string") : [];
    packs.push({
      id: p.id,
      name: typeof p.name === "string" && p.name !== "" ? p.name : p.id,
      description: typeof p.description === "string" ? p.description : "",
      terms,
      termCount: finite(p.term_count) ?? terms.length,
      available: p.available === true,
      enabled: p.enabled === true,
    });
  }
  return packs;
}

// Enabled now, then remembered, then the medical pack when it is there.
export function shownPacks(packs: readonly VocabPack[], remembered: ReadonlySet<string>): VocabPack[] {
  return packs.filter((p) => p.enabled || remembered.has(p.id) || (p.id === MEDICAL_PACK && p.available));
}

export const medicalAvailable = (packs: readonly VocabPack[] | null) =>
  packs?.some((p) => p.id === MEDICAL_PACK && p.available) ?? false;
