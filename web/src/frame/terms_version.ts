import { callCommand } from "./commands";

// One cached request for the page's life: the first non-empty answer is kept,
// callers during a request share it, a failure lets the next caller ask again.
export function createTermsVersion(): () => Promise<string | null> {
  let kept: string | null = null;
  let running: Promise<string | null> | null = null;
  return () => {
    if (kept !== null) return Promise.resolve(kept);
    if (running) return running;
    running = callCommand("terms_current_version")
      .then(
        (reply) => {
          if (typeof reply === "string" && reply !== "") {
            kept = reply;
            return reply;
          }
          console.warn("terms_current_version returned no version");
          return null;
        },
        (error) => {
          console.warn("terms_current_version failed:", error);
          return null;
        },
      )
      .finally(() => {
        running = null;
      });
    return running;
  };
}
