// The scheduled vocabulary run the manage window starts on "rivozuv_tick".
import { isRecord } from "./banners";

export interface RivozuvEngine {
  engine: "local" | "cloud";
  cloudConsent: boolean;
}

export const LOCAL_ENGINE: RivozuvEngine = { engine: "local", cloudConsent: false };

export function parseEngine(reply: unknown): RivozuvEngine {
  if (!isRecord(reply) || reply.engine !== "cloud") return LOCAL_ENGINE;
  return { engine: "cloud", cloudConsent: reply.cloud_consent === true };
}

export function atRest(chill: unknown): boolean {
  if (!isRecord(chill)) return false;
  const { on_ac, idle_seconds, memory_normal, load_per_core } = chill;
  return (
    on_ac === true &&
    typeof idle_seconds === "number" &&
    idle_seconds >= 300 &&
    memory_normal === true &&
    typeof load_per_core === "number" &&
    load_per_core <= 0.6
  );
}

// The language model that suits this much memory, or none.
export function suitableLanguageModel(ramGb: unknown): string | null {
  if (typeof ramGb !== "number" || !Number.isFinite(ramGb)) return null;
  if (ramGb >= 24) return "gemma-4-e4b-it-8bit";
  if (ramGb >= 8) return "gemma-4-e2b-it-4bit";
  return null;
}

export function languageModelInstalled(catalog: unknown, key: string | null): boolean {
  if (key === null || !isRecord(catalog) || !Array.isArray(catalog.llm)) return false;
  return catalog.llm.some((row) => isRecord(row) && row.key === key && row.installed === true);
}

// Stored suggestions are stale unless they were made on today's local date.
export function suggestionsStale(stored: unknown, now: Date): boolean {
  if (!isRecord(stored) || typeof stored.generated_at !== "string") return true;
  const made = new Date(stored.generated_at);
  if (Number.isNaN(made.getTime())) return true;
  const day = (d: Date) => d.getFullYear() * 10000 + (d.getMonth() + 1) * 100 + d.getDate();
  return day(made) < day(now);
}

function isSuggestions(value: unknown): boolean {
  return isRecord(value) && Array.isArray(value.candidates);
}

export function carriesSuggestions(reply: unknown): boolean {
  if (!isRecord(reply)) return false;
  return "result" in reply ? isSuggestions(reply.result) : isSuggestions(reply);
}

export type Call = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface TickHooks {
  call: Call;
  // A run came back with suggestions.
  found: () => void;
  now?: () => Date;
}

// One tick handler per frame; a tick while its run is awaited starts nothing.
export function createTickRunner(hooks: TickHooks): () => Promise<void> {
  let inFlight = false;
  const ask = (command: string) => hooks.call(command).catch(() => null);
  const run = async (args: Record<string, unknown>, failure: string) => {
    inFlight = true;
    try {
      if (carriesSuggestions(await hooks.call("run_vocab_discovery", args))) hooks.found();
    } catch (error) {
      console.warn(failure, error);
    } finally {
      inFlight = false;
    }
  };
  return async () => {
    if (inFlight) return;
    const enabled = (await hooks.call("get_rivozuv_enabled").catch(() => false)) === true;
    if (!enabled) return;
    const engine = parseEngine(await ask("get_rivozuv_engine"));
    if (engine.engine === "cloud") {
      if (!engine.cloudConsent || inFlight) return;
      await run({ silent: true, trigger: "tick" }, "rivozuv: cloud tick failed");
      return;
    }
    if (!atRest(await ask("get_chill_state"))) return;
    const [catalog, stored, hardware] = await Promise.all([
      ask("models_catalog"),
      ask("get_vocab_suggestions"),
      ask("get_hardware_profile"),
    ]);
    const model = suitableLanguageModel(isRecord(hardware) ? hardware.ram_gb : undefined);
    if (!languageModelInstalled(catalog, model) || inFlight) return;
    if (!suggestionsStale(stored, hooks.now?.() ?? new Date())) return;
    await run({ silent: true }, "rivozuv: silent vocab discovery failed");
  };
}
