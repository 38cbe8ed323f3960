// The update card in the top-right corner: the window is hidden while no
// card shows, and sized and placed again whenever the card changes.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { bridge } from "../../bridge";
import { callCommand, listenPayload } from "../../frame/commands";
import { currentWindow, type Monitor } from "../../frame/current_window";
import { askDevBuild } from "../../frame/dev_build";
import { placeCard } from "./placement";
import { UpdateFlow, type Card, type ChannelMessage } from "./update_flow";
import "./updater.css";

export const AUTO_HIDE_MS = 3000;

// Page channels: messages arrive as events named after the channel's id.
function channelCaller() {
  let next = Math.floor(Math.random() * 0x3fffffff);
  return async (command: string, args: Record<string, unknown>, key: string, onMessage: (m: ChannelMessage) => void) => {
    const id = ++next;
    const stop = bridge().listen<ChannelMessage>(`brindor://channel/${id}`, (message) => onMessage(message ?? {}));
    try {
      return await callCommand(command, { ...args, [key]: id });
    } finally {
      stop();
    }
  };
}

async function monitorArea(): Promise<Monitor | null> {
  const current = await currentWindow.currentMonitor().catch(() => null);
  if (current) return current;
  return currentWindow.primaryMonitor().catch(() => null);
}

async function placeWindow(height: number): Promise<void> {
  const monitor = await monitorArea();
  const area = monitor ? { x: monitor.position.x, y: monitor.position.y, width: monitor.size.width } : { x: 0, y: 0, width: 0 };
  const place = placeCard(height, area);
  await currentWindow.setSize(place.width, place.height).catch(() => {});
  if (monitor) await currentWindow.setPosition(place.x, place.y).catch(() => {});
  await currentWindow.show().catch(() => {});
}

function Buttons({ children }: { children: preact.ComponentChildren }) {
  return <div class="update-buttons">{children}</div>;
}

function CardBody({ card, flow }: { card: Card; flow: UpdateFlow }) {
  const hide = () => flow.hide();
  switch (card.kind) {
    case "available":
      return (
        <>
          <h1 class="update-title">{`Brindor ${card.version} is available`}</h1>
          {card.notes && (
            <>
              <p class="update-label">What's new</p>
              <pre class="update-notes">{card.notes}</pre>
            </>
          )}
          <Buttons>
            <button type="button" class="role-secondary" onClick={() => void flow.skip(card.version)}>
              Skip this version
            </button>
            <button type="button" class="role-secondary" onClick={() => void flow.notNow()}>
              Not now
            </button>
            <button type="button" class="role-primary" onClick={() => void flow.updateAndRestart(card.version)}>
              Update and Restart
            </button>
          </Buttons>
        </>
      );
    case "downloading": {
      const pct = card.progress === null ? null : Math.round(card.progress * 100);
      return (
        <>
          <h1 class="update-title">{`Downloading Brindor ${card.version}`}</h1>
          <div class="update-bar">
            <div class={pct === null ? "update-fill update-fill--unknown" : "update-fill"} style={pct === null ? undefined : { width: `${pct}%` }} />
          </div>
          {pct !== null && <p class="update-pct">{`${pct}%`}</p>}
        </>
      );
    }
    case "interrupted":
      return (
        <>
          <h1 class="update-title">Download interrupted</h1>
          <p>{`Brindor ${card.version} did not finish downloading.`}</p>
          <Buttons>
            <button type="button" class="role-secondary" onClick={hide}>
              Cancel
            </button>
            <button type="button" class="role-primary" onClick={() => void flow.check(true)}>
              Try again
            </button>
          </Buttons>
        </>
      );
    case "none":
      return <h1 class="update-title">Brindor is up to date</h1>;
    case "check_error":
      return (
        <>
          <h1 class="update-title">Could not check for updates</h1>
          <p>Check your connection and try again.</p>
          <Buttons>
            <button type="button" class="role-secondary" onClick={hide}>
              Close
            </button>
            <button type="button" class="role-primary" onClick={() => void flow.check(true)}>
              Try again
            </button>
          </Buttons>
        </>
      );
    case "install_error":
      return (
        <>
          <h1 class="update-title">Update failed.</h1>
          <p>Brindor keeps running on this version. Try again from the Brindor icon in the panel's tray.</p>
          <Buttons>
            <button type="button" class="role-secondary" onClick={hide}>
              Dismiss
            </button>
            {card.reportable && (
              <button type="button" class="role-primary" onClick={() => void flow.sendReport(card.version)}>
                Send report
              </button>
            )}
          </Buttons>
        </>
      );
    case "dev":
      return (
        <>
          <h1 class="update-title">Brindor Dev updates from your builds</h1>
          <p>{`Production is at ${card.production}`}</p>
        </>
      );
  }
}

function cardKey(card: Card | null): string {
  if (!card) return "";
  return `${card.kind}:${"version" in card ? card.version : ""}`;
}

export function UpdaterView({ now = Date.now }: { now?: () => number }) {
  const [card, setCard] = useState<Card | null>(null);
  const cardRef = useRef<Card | null>(null);
  const element = useRef<HTMLElement>(null);
  const flow = useMemo(
    () =>
      new UpdateFlow({
        call: (command, args = {}) => callCommand(command, args),
        callWithChannel: channelCaller(),
        show: (next) => {
          cardRef.current = next;
          setCard(next);
        },
        card: () => cardRef.current,
        now,
      }),
    [now],
  );

  useEffect(() => {
    document.body.dataset.appearance = "dark";
    const stops = [
      listenPayload<{ manual?: unknown } | null>("check_updates", (p) => void flow.check(p?.manual === true)),
      listenPayload<{ state?: unknown } | null>("state_changed", (p) => {
        if (p?.state === "idle") void flow.onIdle();
      }),
      listenPayload<{ ended_reason?: unknown } | null>("recordings_live_state", (p) => {
        if (p && p.ended_reason !== null && p.ended_reason !== undefined) {
          void flow.isIdle().then((idle) => {
            if (idle) void flow.onIdle();
          });
        }
      }),
    ];
    let gone = false;
    void askDevBuild().then((dev) => {
      if (!dev || gone) return;
      stops.push(
        listenPayload<Card | null>("dev_gallery_update_card", (payload) => {
          cardRef.current = payload ?? null;
          setCard(payload ?? null);
        }),
      );
    });
    return () => {
      gone = true;
      stops.forEach((stop) => stop());
    };
  }, [flow]);

  const key = cardKey(card);
  useEffect(() => {
    if (!card) {
      void currentWindow.hide().catch(() => {});
      return;
    }
    void placeWindow(element.current?.getBoundingClientRect().height ?? 0);
    if (card.kind !== "none" && card.kind !== "dev") return;
    const timer = setTimeout(() => {
      if (cardRef.current === card) flow.hide();
    }, AUTO_HIDE_MS);
    return () => clearTimeout(timer);
  }, [key]);

  useEffect(() => {
    const target = element.current;
    if (!card || !target || typeof ResizeObserver === "undefined") return;
    let last = target.getBoundingClientRect().height;
    const observer = new ResizeObserver(() => {
      const height = target.getBoundingClientRect().height;
      if (Math.ceil(height) === Math.ceil(last)) return;
      last = height;
      void currentWindow.setSize(380, Math.ceil(height) + 16).catch(() => {});
    });
    observer.observe(target);
    return () => observer.disconnect();
  }, [key]);

  if (!card) return <main class="updater" />;
  return (
    <main class="updater">
      <section ref={element} class={`update-card update-card-${card.kind}`} data-card={card.kind}>
        <CardBody card={card} flow={flow} />
      </section>
    </main>
  );
}
