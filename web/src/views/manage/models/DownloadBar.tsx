import type { ModelActions } from "./ModelsTab";
import { PauseIcon, ResumeIcon } from "./icons";
import { barLook, type DownloadState } from "./model_rules";

export function DownloadBar({
  state,
  pausing,
  actions,
  modelKey,
}: {
  state: DownloadState;
  pausing: boolean;
  actions: Pick<ModelActions, "pause" | "download">;
  modelKey: string;
}) {
  const look = barLook(state);
  return (
    <div class="models-dl" data-phase={state.phase}>
      <div class="models-dl-track">
        <div
          class={`models-dl-fill${look.held ? " models-dl-fill--held" : ""}`}
          style={{ width: `${Math.min(100, Math.max(0, look.fill))}%` }}
        />
      </div>
      <span class="models-dl-label">{look.label}</span>
      {state.phase === "downloading" && (
        <button
          type="button"
          class="role-icon models-pause"
          aria-label="Pause download"
          title="Pause download"
          disabled={pausing}
          onClick={() => actions.pause(modelKey)}
        >
          <PauseIcon />
        </button>
      )}
      {state.phase === "paused" && (
        <button
          type="button"
          class="role-icon models-resume"
          aria-label="Resume download"
          title="Resume download"
          onClick={() => actions.download(modelKey, state.pct ?? 0)}
        >
          <ResumeIcon />
        </button>
      )}
    </div>
  );
}
