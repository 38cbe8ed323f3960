// Sending a problem report and reading its reply; the History report dialog
// sends through the same call.
import { callCommand } from "../../../frame/commands";

export type ReportKind = "bug" | "idea";

export interface ReportRequest {
  kind: ReportKind;
  text: string;
  diagnosticsPath: string | null;
  audioPath: string | null;
}

export type ReportPart = "text" | "diagnostics" | "audio" | "body";
export type ReportError =
  | { kind: "not_configured" | "empty_text" | "rejected" | "network" | "server" }
  | { kind: "too_large" | "attachment"; part: ReportPart }
  | { kind: "rate_limited"; retry_after_seconds: number | null };

export type SendResult = { kind: "delivered"; code: string } | { kind: "saved" } | { kind: "failed"; error: ReportError };

// Four and four characters of the Crockford alphabet (no I, L, O or U).
const REFERENCE_CODE = /^[0-9ABCDEFGHJKMNPQRSTVWXYZ]{4}-[0-9ABCDEFGHJKMNPQRSTVWXYZ]{4}$/;
const PLAIN_KINDS = new Set(["not_configured", "empty_text", "rejected", "network", "server"]);
const PARTS = new Set(["text", "diagnostics", "audio"]);

export function reportError(error: unknown): ReportError {
  if (typeof error !== "object" || error === null) return { kind: "server" };
  const e = error as Record<string, unknown>;
  const kind = e.kind;
  if (typeof kind !== "string") return { kind: "server" };
  if (PLAIN_KINDS.has(kind)) return { kind: kind as "server" };
  if (kind === "too_large" || kind === "attachment") {
    return { kind, part: typeof e.part === "string" && PARTS.has(e.part) ? (e.part as ReportPart) : "body" };
  }
  if (kind === "rate_limited") {
    const after = e.retry_after_seconds;
    return { kind, retry_after_seconds: typeof after === "number" && Number.isInteger(after) && after >= 0 ? after : null };
  }
  return { kind: "server" };
}

export function readSendReply(reply: unknown): SendResult {
  if (typeof reply === "object" && reply !== null) {
    const r = reply as Record<string, unknown>;
    if (r.saved === true) return { kind: "saved" };
    if (typeof r.code === "string" && REFERENCE_CODE.test(r.code)) return { kind: "delivered", code: r.code };
  }
  return { kind: "failed", error: { kind: "server" } };
}

export function sendReport(request: ReportRequest): Promise<SendResult> {
  return callCommand<unknown>("send_report", { request }).then(readSendReply, (error) => {
    console.warn("send_report:", error);
    return { kind: "failed" as const, error: reportError(error) };
  });
}
