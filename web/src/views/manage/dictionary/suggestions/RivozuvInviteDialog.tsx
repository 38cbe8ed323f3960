// The invitation to turn Rivozuv on, in its cloud and local forms.
import { useState } from "preact/hooks";

import { PageDialog } from "../../../../components/PageDialog";
import { fillText } from "../../../../components/keys";
import { callCommand } from "../../../../frame/commands";
import { suitableModel } from "./rivozuv_rules";
import { INVITE_TEXTS as T, PRIVACY_URL } from "./texts";

export interface RivozuvInviteDialogProps {
  ramGb: number | null;
  cloud: boolean;
  declineLabel?: string;
  onAccept: (readExisting: boolean) => void;
  onDecline: () => void;
}

function openPrivacy() {
  callCommand("open_external_url", { url: PRIVACY_URL }).catch((error) => console.warn("open_external_url:", error));
}

export function RivozuvInviteDialog({ ramGb, cloud, declineLabel = T.notNow, onAccept, onDecline }: RivozuvInviteDialogProps) {
  const [readExisting, setReadExisting] = useState(false);
  const model = suitableModel(ramGb);
  const buttons = (
    <div class="dialog-buttons">
      <button type="button" class="role-secondary rivozuv-decline" onClick={onDecline}>
        {declineLabel}
      </button>
      <button type="button" class="role-primary rivozuv-accept" onClick={() => onAccept(cloud && readExisting)}>
        {T.accept}
      </button>
    </div>
  );
  return (
    <PageDialog label={T.label} onClose={onDecline}>
      <div class={cloud ? "rivozuv-invite rivozuv-invite-cloud" : "rivozuv-invite rivozuv-invite-local"}>
        {cloud ? (
          <>
            <h2>{T.cloudHeading}</h2>
            <p>{T.cloudText}</p>
            <ul>
              {T.cloudBullets.map((b) => (
                <li key={b}>{b}</li>
              ))}
            </ul>
            <p>{T.cloudHistory}</p>
            <label class="rivozuv-read-existing">
              <input
                type="checkbox"
                checked={readExisting}
                onChange={(e) => setReadExisting((e.currentTarget as HTMLInputElement).checked)}
              />
              {T.readExisting}
            </label>
            <button type="button" class="role-link rivozuv-privacy" onClick={openPrivacy}>
              {T.privacy}
            </button>
          </>
        ) : (
          <>
            <h2>{T.localHeading}</h2>
            <p>{T.localText}</p>
            <ul>
              <li>{T.localAway}</li>
              <li>{T.localOnMac}</li>
              <li>{model ? fillText(T.localDownloadSized, { size: model.size }) : T.localDownload}</li>
              <li>{T.localApprove}</li>
            </ul>
          </>
        )}
        {buttons}
      </div>
    </PageDialog>
  );
}

export interface TurnOnInputs {
  cloud: boolean;
  readExisting: boolean;
  ramGb: number | null;
  catalog: unknown;
  installed: boolean;
  // The area word of the failure lines.
  area: string;
}

// Turns Rivozuv on; true when both switches took. The history goes out only
// after the switch and the consent both succeeded.
export async function turnOnRivozuv(inputs: TurnOnInputs, catalogLists: (catalog: unknown, key: string) => boolean): Promise<boolean> {
  const model = suitableModel(inputs.ramGb);
  if (!inputs.cloud && model && !inputs.installed && catalogLists(inputs.catalog, model.key)) {
    callCommand("download_model", { key: model.key }).catch((error) =>
      console.warn(`${inputs.area}: Rivozuv engine download failed`, error),
    );
  }
  try {
    await callCommand("set_rivozuv_enabled", { enabled: true });
    if (inputs.cloud) await callCommand("set_rivozuv_cloud_consent", { consent: true, readExisting: inputs.readExisting });
  } catch (error) {
    console.warn(`${inputs.area}: turn on Rivozuv failed`, error);
    return false;
  }
  if (inputs.cloud && inputs.readExisting) {
    await callCommand("run_vocab_discovery", { silent: true }).catch((error) => console.warn("rivozuv: first run failed", error));
  }
  return true;
}
