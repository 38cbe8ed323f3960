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
