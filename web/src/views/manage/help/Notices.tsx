// The software notices as a list: the opening words, then one item per
// package with its name and, opened on demand, its licence text (long ones in
// pieces, https addresses as links).
import { sendCommand } from "../../../frame/commands";
import { linkParts, noticeEntry, noticeSections, sectionPieces, type NoticeEntry } from "./notices";

function Linked({ text }: { text: string }) {
  return (
    <>
      {linkParts(text).map((part, k) =>
        "url" in part ? (
          <a key={k} href={part.url} onClick={(e) => {
            e.preventDefault();
            void sendCommand("open_external_url", { url: part.url });
          }}>
            {part.url}
          </a>
        ) : (
          part.text
        ),
      )}
    </>
  );
}

function Licence({ body }: { body: string[] }) {
  return (
    <>
      {sectionPieces(body).map((piece, j) => (
        <pre key={j} class="help-notice-piece">
          <Linked text={piece} />
        </pre>
      ))}
    </>
  );
}

export function NoticesText({ text }: { text: string }) {
  const entries = noticeSections(text).map(noticeEntry);
  // The document's own title and opening lead the list; the packages are its items.
  const opening: NoticeEntry[] = entries.length > 0 && entries[0].level <= 1 ? [entries[0]] : [];
  const items = entries.slice(opening.length);
  return (
    <div class="help-notices">
      {opening.map((entry, i) => entry.body.length > 0 && (
        <p key={i} class="help-notice-intro">
          <Linked text={entry.body.join(" ")} />
        </p>
      ))}
      <ul class="help-notice-list">
        {items.map((entry, i) => (
          <li key={i} class="help-notice-section">
            <details>
              <summary class="help-notice-name">{entry.title ?? ""}</summary>
              <Licence body={entry.body} />
            </details>
          </li>
        ))}
      </ul>
    </div>
  );
}
