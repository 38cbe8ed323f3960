// A text with the first case-insensitive occurrence of the query marked.
export function markRange(text: string, query: string): [number, number] | null {
  const needle = query.trim().toLowerCase();
  if (!needle) return null;
  const hay = text.toLowerCase();
  // Lower-casing that changes lengths would misplace the mark; leave it out.
  if (hay.length !== text.length) return null;
  const at = hay.indexOf(needle);
  return at < 0 ? null : [at, at + needle.length];
}

export function Marked({ text, query }: { text: string; query: string }) {
  const range = markRange(text, query);
  if (!range) return <>{text}</>;
  return (
    <>
      {text.slice(0, range[0])}
      <mark>{text.slice(range[0], range[1])}</mark>
      {text.slice(range[1])}
    </>
  );
}
