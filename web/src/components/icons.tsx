import { h, type JSX } from "preact";

// Line icons in the text colour (the desktop's fonts lack the symbol glyphs).
const base = { width: 14, height: 14, viewBox: "0 0 16 16", "aria-hidden": true, fill: "none", stroke: "currentColor", "stroke-width": 1.5 } as const;

export const CrossIcon = () => (
  <svg {...base}>
    <path d="M4 4l8 8M12 4l-8 8" stroke-linecap="round" />
  </svg>
);

export const SearchIcon = () => (
  <svg {...base}>
    <circle cx="7" cy="7" r="4.5" />
    <path d="M10.5 10.5L14 14" stroke-linecap="round" />
  </svg>
);

export const PlusIcon = () => (
  <svg {...base}>
    <path d="M8 3v10M3 8h10" stroke-linecap="round" />
  </svg>
);

// The volume slider's ends: a speaker alone, and a speaker with its sound waves.
const speaker = "M2 6h2.5L8 3v10L4.5 10H2z";
export const SpeakerQuietIcon = () => (
  <svg {...base} stroke-linejoin="round">
    <path d={speaker} />
  </svg>
);

export const SpeakerLoudIcon = () => (
  <svg {...base} stroke-linecap="round" stroke-linejoin="round">
    <path d={speaker} />
    <path d="M10.5 6a2.8 2.8 0 0 1 0 4M12.5 4a5.6 5.6 0 0 1 0 8" />
  </svg>
);

// The setup's permission rows: the microphone, the keys that paste at the
// cursor, and the system's sound.
export const PERMISSION_ICONS: Readonly<Record<"microphone" | "accessibility" | "speaker", () => JSX.Element>> = {
  microphone: () => PANE_ICONS.sound(),
  accessibility: () => PANE_ICONS.shortcuts(),
  speaker: SpeakerLoudIcon,
};

// The settings panes' own icons, one per pane, drawn as lines in the text colour:
// each is its list of parts, circles, rounded rectangles and paths.
type Part = readonly ["circle" | "rect" | "path", Record<string, string | number>];

const circle = (cx: number, cy: number, r: number, fill?: string): Part => ["circle", { cx, cy, r, ...(fill ? { fill } : {}) }];
const rect = (x: number, y: number, width: number, height: number, rx: number): Part => ["rect", { x, y, width, height, rx }];
const path = (d: string, fill?: string): Part => ["path", { d, ...(fill ? { fill } : {}) }];

const paneIcon = (...parts: Part[]) => () => (
  <svg {...base} stroke-linecap="round" stroke-linejoin="round">
    {parts.map(([tag, attributes], i) => h(tag, { key: i, ...attributes }))}
  </svg>
);

const SURFACE = "var(--surface-0, #fff)";

export const PANE_ICONS: Readonly<Record<string, () => JSX.Element>> = {
  // A gear.
  general: paneIcon(
    circle(8, 8, 2.2),
    path("M8 1.8v1.8M8 12.4v1.8M1.8 8h1.8M12.4 8h1.8M3.6 3.6l1.3 1.3M11.1 11.1l1.3 1.3M3.6 12.4l1.3-1.3M11.1 4.9l1.3-1.3"),
  ),
  // A keyboard.
  shortcuts: paneIcon(rect(1.5, 4, 13, 8, 1.5), path("M4 6.5h.01M6.5 6.5h.01M9 6.5h.01M11.5 6.5h.01M5 9.5h6")),
  // A half-filled circle: light and dark.
  appearance: paneIcon(circle(8, 8, 5.8), path("M8 2.2a5.8 5.8 0 0 1 0 11.6z", "currentColor")),
  // A microphone.
  sound: paneIcon(rect(6, 1.8, 4, 7.4, 2), path("M3.6 7.6a4.4 4.4 0 0 0 8.8 0M8 12v2.2M5.8 14.2h4.4")),
  // A padlock.
  privacy: paneIcon(rect(3, 7, 10, 7, 1.5), path("M5.2 7V5a2.8 2.8 0 0 1 5.6 0v2")),
  // A book.
  rivozuv: paneIcon(path("M2 3.2c2-.8 4-.8 6 .6 2-1.4 4-1.4 6-.6v9.6c-2-.8-4-.8-6 .6-2-1.4-4-1.4-6-.6z"), path("M8 3.8v9.6")),
  // Sliders.
  advanced: paneIcon(path("M2.5 4.5h11M2.5 11.5h11"), circle(10, 4.5, 1.6, SURFACE), circle(6, 11.5, 1.6, SURFACE)),
  // A bin.
  trash: paneIcon(path("M2.5 4.2h11M6.2 4.2V2.6h3.6v1.6M4 4.2l.7 9.2h6.6l.7-9.2M6.6 6.8v4.2M9.4 6.8v4.2")),
  // An i in a circle.
  about: paneIcon(circle(8, 8, 5.8), path("M8 7.2v3.8M8 5h.01")),
};
