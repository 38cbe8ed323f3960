// The three list orders the manage tabs offer.
import "./components.css";

export type SortKey = "newest" | "oldest" | "az";

export const SORT_CHOICES: readonly { key: SortKey; label: string }[] = [
  { key: "newest", label: "Newest first" },
  { key: "oldest", label: "Oldest first" },
  { key: "az", label: "A to Z" },
];

export function SortMenu({ label, value, onChange }: { label: string; value: SortKey; onChange: (next: SortKey) => void }) {
  return (
    <select
      class="sort-menu"
      aria-label={label}
      value={value}
      onChange={(event) => onChange((event.currentTarget as HTMLSelectElement).value as SortKey)}
    >
      {SORT_CHOICES.map((choice) => (
        <option key={choice.key} value={choice.key}>
          {choice.label}
        </option>
      ))}
    </select>
  );
}
