// The developer build's list of every model the catalog offers.

import { callCommand } from "../../../frame/commands";
import { isRecord } from "../banners";
import { DownloadBar } from "./DownloadBar";
import { TrashIcon } from "./icons";
import { LoadState, SectionErrors, type ModelActions } from "./ModelsTab";
import {
  ROLE_LINES,
  catalogEmpty,
  inUse,
  libraryGroups,
  libraryName,
  librarySizeLine,
  underWay,
  type ModelRow,
} from "./model_rules";

function LibraryRow({ model, all, speech, actions }: { model: ModelRow; all: readonly ModelRow[]; speech: boolean; actions: ModelActions }) {
  const name = libraryName(model, all);
  const state = actions.stateOf(model);
  const role = ROLE_LINES[model.key];
  const confirming = actions.confirm?.section === "library" && actions.confirm.key === model.key;
  const deletingThis = actions.deleting === model.key;
  const locked = actions.switching !== null;
  const use = () => {
    if (typeof model.tier === "string") return actions.use("library", model, model.tier);
    callCommand("get_backend_selection").then(
      (selection) => actions.use("library", model, isRecord(selection) ? selection.tier : undefined),
      () => actions.use("library", model, undefined),
    );
  };
  const buttons = () => {
    if (state && underWay(state))
      return <DownloadBar state={state} pausing={actions.pausing.has(model.key)} actions={actions} modelKey={model.key} />;
    if (state?.phase === "error")
      return (
        <>
          <span class="models-interrupted">Download interrupted</span>
          <button type="button" class="role-secondary models-retry" onClick={() => actions.download(model.key, 0)}>
            Try again
          </button>
        </>
      );
    return (
      <>
        {model.installed !== true && model.downloadable === true && (
          <button type="button" class="role-secondary models-download" disabled={locked} onClick={() => actions.download(model.key, 0)}>
            Download
          </button>
        )}
        {model.installed === true && !inUse(model) && speech && (
          <button type="button" class="role-secondary models-use" disabled={locked} onClick={use}>
            {actions.switching === model.key ? "Switching…" : "Use"}
          </button>
        )}
        {model.installed === true &&
          model.active !== true &&
          (confirming ? (
            <>
              <button
                type="button"
                class="role-delete models-confirm-delete"
                disabled={deletingThis}
                onClick={() => actions.remove("library", model.key)}
              >
                {deletingThis ? "Deleting…" : "Confirm delete"}
              </button>
              <button type="button" class="role-secondary models-cancel" disabled={deletingThis} onClick={() => actions.setConfirm(null)}>
                Cancel
              </button>
            </>
          ) : (
            <button
              type="button"
              class="role-icon models-delete"
              aria-label={`Delete ${name}`}
              title={`Delete ${name}`}
              onClick={() => actions.setConfirm({ section: "library", key: model.key })}
            >
              <TrashIcon />
            </button>
          ))}
      </>
    );
  };
  return (
    <li class="models-row" data-key={model.key}>
      <div class="models-row-text">
        <span class="models-row-name">{name}</span>
        {inUse(model) && <span class="models-badge">In use</span>}
        {role && <span class="models-row-role">{role}</span>}
        <span class="models-row-size">{librarySizeLine(model)}</span>
      </div>
      <div class="models-row-actions">{buttons()}</div>
    </li>
  );
}

export function ModelLibrary({
  actions,
  load,
  reload,
  requestModel,
}: {
  actions: ModelActions;
  load: string;
  reload: () => void;
  requestModel: () => void;
}) {
  const catalog = actions.catalog;
  const all = catalog ? [...catalog.models, ...catalog.llm, ...catalog.aligners] : [];
  return (
    <section class="models-library">
      <h2 class="models-heading">Model library</h2>
      <p class="models-lede">Every model Brindor can run on your computer, downloaded or not.</p>
      {actions.switching !== null && <p class="models-restarting">Dictation is restarting…</p>}
      <LoadState load={load} catalog={catalog} reload={reload} />
      {catalog &&
        !catalogEmpty(catalog) &&
        libraryGroups(catalog).map((group) => (
          <div class="models-group" data-group={group.id} key={group.id}>
            <h3 class="models-group-title">{group.title}</h3>
            {group.line && <p class="models-group-line">{group.line}</p>}
            <ul class="models-rows">
              {group.models.map((model) => (
                <LibraryRow key={model.key} model={model} all={all} speech={group.id === "speech"} actions={actions} />
              ))}
            </ul>
          </div>
        ))}
      <SectionErrors actions={actions} section="library" />
      <button type="button" class="role-secondary models-request" onClick={requestModel}>
        Request a model
      </button>
    </section>
  );
}
