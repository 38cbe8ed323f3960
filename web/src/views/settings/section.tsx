// A pane's section (its card carries the status line when it is the
// status's anchor) and the status line itself.
import type { ComponentChildren } from "preact";

import type { StatusLine } from "./settings_store";

export function StatusLineView({ status }: { status: StatusLine }) {
  if (status.error) {
    return (
      <p class="settings-status error" role="alert">
        {status.error}
      </p>
    );
  }
  if (status.ok) {
    return (
      <p class="settings-status ok" role="status">
        {status.ok}
      </p>
    );
  }
  return null;
}

export interface SectionProps {
  id: string;
  // The status anchor of the card; the id unless given.
  anchor?: string;
  title?: string;
  status: StatusLine;
  children: ComponentChildren;
}

export function Section({ id, anchor, title, status, children }: SectionProps) {
  const here = status.section === (anchor ?? id);
  return (
    <section id={`settings-${id}`} class="settings-section">
      {title && <h2 class="settings-section-title">{title}</h2>}
      <div id={`settings-${id}-body`} class="settings-card">
        {here && <StatusLineView status={status} />}
        {children}
      </div>
    </section>
  );
}

export interface SwitchProps {
  label: string;
  caption?: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
}

export function SwitchRow({ label, caption, checked, disabled, onChange }: SwitchProps) {
  return (
    <label class="settings-row settings-switch-row">
      <span class="settings-row-text">
        <span class="settings-row-label">{label}</span>
        {caption && <span class="settings-row-caption">{caption}</span>}
      </span>
      <input
        type="checkbox"
        role="switch"
        class="settings-switch"
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange((event.currentTarget as HTMLInputElement).checked)}
      />
    </label>
  );
}
