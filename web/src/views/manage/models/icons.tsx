// Small line icons drawn in the text colour; fonts on Linux lack the symbol glyphs.
const base = { width: 14, height: 14, viewBox: "0 0 16 16", "aria-hidden": true, fill: "none", stroke: "currentColor", "stroke-width": 1.5 } as const;

export const InfoIcon = () => (
  <svg {...base}>
    <circle cx="8" cy="8" r="6.5" />
    <path d="M8 7v4.5M8 4.6v.1" stroke-linecap="round" />
  </svg>
);

export const MoreIcon = () => (
  <svg {...base} fill="currentColor" stroke="none">
    <circle cx="3" cy="8" r="1.4" />
    <circle cx="8" cy="8" r="1.4" />
    <circle cx="13" cy="8" r="1.4" />
  </svg>
);

export const PauseIcon = () => (
  <svg {...base}>
    <path d="M5.5 3.5v9M10.5 3.5v9" stroke-linecap="round" />
  </svg>
);

export const ResumeIcon = () => (
  <svg {...base} fill="currentColor" stroke="none">
    <path d="M5 3.2v9.6L12.8 8z" />
  </svg>
);

export const TrashIcon = () => (
  <svg {...base}>
    <path d="M2.5 4.5h11M6.5 4.5V3h3v1.5M4 4.5l.7 8.5h6.6l.7-8.5" stroke-linejoin="round" />
  </svg>
);
