import { useState } from "preact/hooks";

import { callCommand } from "../../frame/commands";
import {
  HOW_TO_GRANT,
  RELAUNCH_FAILED,
  bannerText,
  type BannerAction,
  type BannerKind,
} from "./banners";

export interface BannerStripProps {
  kinds: readonly BannerKind[];
  downloadingPct: number | null;
  dismiss: (kind: BannerKind) => void;
  openModels: () => void;
}

function Banner({ kind, pct, dismiss, openModels }: { kind: BannerKind; pct: number | null; dismiss: () => void; openModels: () => void }) {
  const [failure, setFailure] = useState<string | null>(null);
  const text = bannerText(kind, pct);
  const act = (does: BannerAction) => {
    setFailure(null);
    if (does === "open_models") return openModels();
    callCommand("plugin:process|restart").catch(() => setFailure(RELAUNCH_FAILED));
  };
  return (
    <div class={`manage-banner manage-banner--${text.tone}`} data-kind={kind} role="status">
      <div class="manage-banner-text">
        <p class="manage-banner-headline">{text.headline}</p>
        {text.body && <p class="manage-banner-body">{text.body}</p>}
        {text.steps.length > 0 && (
          <details class="manage-banner-help">
            <summary>{HOW_TO_GRANT}</summary>
            <ol>
              {text.steps.map((step) => (
                <li key={step}>{step}</li>
              ))}
            </ol>
          </details>
        )}
        {failure && <p class="manage-banner-failure">{failure}</p>}
      </div>
      <button type="button" class="role-primary manage-banner-action" onClick={() => act(text.action.does)}>
        {text.action.label}
      </button>
      <button type="button" class="role-icon manage-banner-dismiss" aria-label="Dismiss" onClick={dismiss}>
        ×
      </button>
    </div>
  );
}

export function BannerStrip({ kinds, downloadingPct, dismiss, openModels }: BannerStripProps) {
  if (kinds.length === 0) return null;
  return (
    <div class="manage-banners">
      {kinds.map((kind) => (
        <Banner key={kind} kind={kind} pct={downloadingPct} dismiss={() => dismiss(kind)} openModels={openModels} />
      ))}
    </div>
  );
}
