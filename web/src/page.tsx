import { useEffect, useState } from "preact/hooks";

import { bridge } from "./bridge";

// The window value the address names; absent means the HUD.
export function windowValue(search: string): string {
  return new URLSearchParams(search).get("window") ?? "hud";
}

export function markBody(body: HTMLElement, value: string): void {
  body.classList.add(`window-${value}`);
}

type Answer = { kind: "waiting" } | { kind: "state"; text: string } | { kind: "failed"; text: string };

function describe(value: unknown): string {
  if (typeof value === "string") return value;
  try {
    return JSON.stringify(value, null, 2) ?? String(value);
  } catch {
    return String(value);
  }
}

// Shows the application's state as the native side answers it. Outside text
// is only ever drawn as text.
export function StatePanel() {
  const [answer, setAnswer] = useState<Answer>({ kind: "waiting" });
  useEffect(() => {
    let gone = false;
    bridge()
      .invoke("get_state")
      .then(
        (state) => !gone && setAnswer({ kind: "state", text: describe(state) }),
        (error) => !gone && setAnswer({ kind: "failed", text: describe(error) }),
      );
    return () => {
      gone = true;
    };
  }, []);
  if (answer.kind === "waiting") return <p class="page-state" data-state="waiting" />;
  return (
    <pre class="page-state" data-state={answer.kind}>
      {answer.text}
    </pre>
  );
}

export function Page({ window: value }: { window: string }) {
  return (
    <main class={`page page-${value}`}>
      <StatePanel />
    </main>
  );
}
