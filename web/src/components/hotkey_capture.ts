// Turns the keys pressed during a capture into a binding, by physical key
// code: a combo ends at the first non-modifier press; releasing every held
// modifier gives a tap or a modifier chord (recording) or nothing (paste).
export type CaptureRow = "recording" | "paste";

export type CaptureStep =
  | { kind: "continue" }
  | { kind: "cancel" }
  | { kind: "done"; binding: string | null; error: string | null };

type Modifier = "Control" | "Shift" | "Option" | "Cmd";

// The physical keys as the native key table plays the binding's modifiers:
// Ctrl is Cmd, Super is Control, Alt is Option.
const MODIFIER_CODES: Readonly<Record<string, Modifier>> = {
  ControlLeft: "Cmd",
  ControlRight: "Cmd",
  ShiftLeft: "Shift",
  ShiftRight: "Shift",
  AltLeft: "Option",
  AltRight: "Option",
  MetaLeft: "Control",
  MetaRight: "Control",
  OSLeft: "Control",
  OSRight: "Control",
};

const COMBO_ORDER: readonly [Modifier, string][] = [
  ["Cmd", "Super"],
  ["Control", "Control"],
  ["Option", "Alt"],
  ["Shift", "Shift"],
];
const CHORD_ORDER: readonly Modifier[] = ["Control", "Option", "Shift", "Cmd"];
const TAPS: Readonly<Partial<Record<Modifier, string>>> = { Cmd: "CmdTap", Control: "ControlTap", Option: "OptionTap" };

export const PASTE_NOT_COMBO = "Paste hotkey must be a modifier + key combo (not a tap, double, or chord).";

function modifierOf(code: string): Modifier | undefined {
  return Object.hasOwn(MODIFIER_CODES, code) ? MODIFIER_CODES[code] : undefined;
}

export class KeyCapture {
  private readonly held = new Set<string>();
  private readonly collected = new Set<Modifier>();

  constructor(private readonly row: CaptureRow) {}

  keyDown(code: string): CaptureStep {
    if (code === "Escape") return { kind: "cancel" };
    const modifier = modifierOf(code);
    if (modifier) {
      this.held.add(code);
      this.collected.add(modifier);
      return { kind: "continue" };
    }
    if (!code) return { kind: "continue" };
    const down = new Set([...this.held].map((c) => modifierOf(c)));
    const names = COMBO_ORDER.filter(([m]) => down.has(m)).map(([, name]) => name);
    return { kind: "done", binding: [...names, code].join("+"), error: null };
  }

  keyUp(code: string): CaptureStep {
    if (!modifierOf(code) || !this.held.delete(code) || this.held.size > 0) return { kind: "continue" };
    if (this.row === "paste") return { kind: "done", binding: null, error: PASTE_NOT_COMBO };
    return { kind: "done", binding: this.released(), error: null };
  }

  private released(): string | null {
    if (this.collected.size === 1) {
      const [only] = this.collected;
      return TAPS[only] ?? null;
    }
    return CHORD_ORDER.filter((m) => this.collected.has(m)).join("+");
  }
}
