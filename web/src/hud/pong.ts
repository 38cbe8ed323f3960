import { sendCommand } from "../frame/commands";

declare global {
  interface Window {
    __hudPong?: (seq: number) => void;
  }
}

// The native keep-alive ping calls window.__hudPong(n); the answer is hud_ping_ack {seq: n}.
export function installHudPong(target: Window = window): () => void {
  const pong = (seq: number) => {
    sendCommand("hud_ping_ack", { seq });
  };
  target.__hudPong = pong;
  return () => {
    if (target.__hudPong === pong) delete target.__hudPong;
  };
}
