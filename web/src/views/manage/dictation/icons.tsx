// Line icons of the history rows, drawn in the text colour.
export { InfoIcon, MoreIcon, ResumeIcon as PlayIcon } from "../models/icons";

const base = { width: 14, height: 14, viewBox: "0 0 16 16", "aria-hidden": true, fill: "none", stroke: "currentColor", "stroke-width": 1.5 } as const;

export const StopIcon = () => (
  <svg {...base} fill="currentColor" stroke="none">
    <rect x="4" y="4" width="8" height="8" rx="1" />
  </svg>
);

export const CopyIcon = () => (
  <svg {...base} stroke-linejoin="round">
    <rect x="5.5" y="5.5" width="8" height="8" rx="1.5" />
    <path d="M3.5 10.5h-.5a1 1 0 0 1-1-1V3a1 1 0 0 1 1-1h6.5a1 1 0 0 1 1 1v.5" />
  </svg>
);

export const FeedbackIcon = () => (
  <svg {...base} stroke-linejoin="round">
    <path d="M2.5 3.5h11v7h-6l-3 2.5v-2.5h-2z" />
  </svg>
);

export const SearchIcon = () => (
  <svg {...base} stroke-linecap="round">
    <circle cx="7" cy="7" r="4.5" />
    <path d="M10.4 10.4 13.5 13.5" />
  </svg>
);

export const WarnIcon = () => (
  <svg {...base} stroke-linejoin="round">
    <path d="M8 2.5 14 13H2z" />
    <path d="M8 6.5v3M8 11.2v.1" stroke-linecap="round" />
  </svg>
);

export const MicIcon = () => (
  <svg width="28" height="28" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.2" stroke-linecap="round">
    <rect x="5.5" y="1.5" width="5" height="8" rx="2.5" />
    <path d="M3.5 7.5a4.5 4.5 0 0 0 9 0M8 12v2.5M5.5 14.5h5" />
  </svg>
);
