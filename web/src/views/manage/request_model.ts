import { isRecord } from "./banners";

// The report form's start text for "Request a model".
export function modelRequestText(version: unknown, hardware: unknown): string {
  const parts: string[] = [];
  const trimmed = typeof version === "string" ? version.trim() : "";
  if (trimmed) parts.push(`Brindor ${trimmed}`);
  const chip = isRecord(hardware) && typeof hardware.chip === "string" ? hardware.chip.trim() : "";
  if (chip) parts.push(chip);
  const ram = isRecord(hardware) ? hardware.ram_gb : undefined;
  if (typeof ram === "number" && Number.isFinite(ram) && ram > 0) parts.push(`${Math.round(ram)} GB`);
  return parts.length ? `Model request (${parts.join(", ")}): ` : "Model request: ";
}
