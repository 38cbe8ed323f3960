// The software notices: sections at headings, long ones in pieces, https links.
import { sendCommand } from "../../../frame/commands";
import { linkParts, noticeSections, sectionPieces } from "./notices";

export function NoticesText({ text }: { text: string }) {
  return (
    <div class="help-notices">
      {noticeSections(text).map((section, i) => (
        <section key={i} class="help-notice-section">
          {sectionPieces(section).map((piece, j) => (
            <pre key={j} class="help-notice-piece">
              {linkParts(piece).map((part, k) =>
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
            </pre>
          ))}
        </section>
      ))}
    </div>
  );
}
