// The acknowledgement rows built from the model catalog.
type Loose = Record<string, unknown>;
const isRecord = (value: unknown): value is Loose => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === "string" ? value.trim() : "");

// Addresses of the licence texts and the model hub are build settings.
const HUB: string = import.meta.env.VITE_BRINDOR_MODEL_HUB_URL || "https://huggingface.co";
const LICENCE_URLS = {
  cc: import.meta.env.VITE_BRINDOR_LICENSE_CC_BY_URL || "https://creativecommons.org/licenses/by/4.0/",
  apache: import.meta.env.VITE_BRINDOR_LICENSE_APACHE_URL || "https://www.apache.org/licenses/LICENSE-2.0",
  mit: import.meta.env.VITE_BRINDOR_LICENSE_MIT_URL || "https://opensource.org/license/mit",
};

const MAKERS: Record<string, string> = {
  parakeet: "NVIDIA",
  cohere_asr: "Cohere",
  qwen3_asr: "Alibaba Cloud, Qwen team",
  qwen: "Alibaba Cloud, Qwen team",
  qwen3_forced_aligner: "Alibaba Cloud, Qwen team",
  whisper: "OpenAI",
  gemma: "Google",
};

const LICENCES: Record<string, { label: string; url: string }> = {
  "CC-BY-4.0": { label: "CC BY 4.0", url: LICENCE_URLS.cc },
  "Apache-2.0": { label: "Apache License 2.0", url: LICENCE_URLS.apache },
  MIT: { label: "MIT License", url: LICENCE_URLS.mit },
};

const BASES: Record<string, { repo: string; changes: string }> = {
  "parakeet-tdt-0.6b-v3-8bit": {
    repo: "nvidia/parakeet-tdt-0.6b-v3",
    changes: "Converted to MLX by mlx-community and compressed to 8-bit by Brindor.",
  },
  "qwen3-asr-1.7b-8bit": { repo: "Qwen/Qwen3-ASR-1.7B", changes: "Converted to MLX and compressed to 8-bit by mlx-community." },
};

export const makerOf = (family: unknown): string | null => MAKERS[text(family)] ?? null;

export function versionOf(revision: unknown): string | null {
  const r = text(revision);
  // All zeros is the registry's placeholder for a model it has no revision of yet.
  return /^[0-9a-fA-F]{7,40}$/.test(r) && !/^0+$/.test(r) ? r.slice(0, 7) : null;
}

export function licenceOf(license: unknown): { label: string; url: string | null } {
  const id = text(license);
  if (!id) return { label: "Not stated", url: null };
  const known = LICENCES[id];
  return known ? { label: known.label, url: known.url } : { label: id, url: null };
}

const REPO = /^[A-Za-z0-9][A-Za-z0-9._-]*\/[A-Za-z0-9][A-Za-z0-9._-]*$/;
export const isRepoId = (value: unknown) => REPO.test(text(value));
export const hubAddress = (repo: string) => `${HUB}/${repo}`;

export interface AckRow {
  key: string;
  name: string;
  maker: string | null;
  version: string | null;
  licence: { label: string; url: string | null };
  source: string | null;
  base: { url: string; changes: string } | null;
}

function rowOf(m: Loose): AckRow {
  const key = text(m.key);
  const base = BASES[key];
  const repo = text(m.repo_id);
  return {
    key,
    name: text(m.display_name) || text(m.name) || key,
    maker: makerOf(m.family),
    version: versionOf(m.revision),
    licence: licenceOf(m.license),
    source: isRepoId(repo) ? hubAddress(repo) : null,
    base: base ? { url: hubAddress(base.repo), changes: base.changes } : null,
  };
}

const TIERS = ["fast", "balanced", "accurate"];
const tierRank = (m: Loose) => {
  const at = TIERS.indexOf(text(m.tier));
  return at === -1 ? TIERS.length : at;
};

// Speech models (tier, default first, name), language models, then aligners in developer builds.
export function acknowledgementRows(catalog: unknown, dev: boolean): AckRow[] | null {
  if (!isRecord(catalog)) return null;
  const list = (value: unknown) => (Array.isArray(value) ? value.filter(isRecord) : []);
  const speech = list(catalog.models).sort(
    (a, b) =>
      tierRank(a) - tierRank(b) ||
      Number(b.default === true) - Number(a.default === true) ||
      text(a.display_name).localeCompare(text(b.display_name)),
  );
  const rows = [...speech, ...list(catalog.llm), ...(dev ? list(catalog.aligners) : [])];
  return rows.map(rowOf);
}
