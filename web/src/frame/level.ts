// The input level as the meters draw it: a log curve that lifts quiet speech.
export function inputLevelCurve(level: number): number {
  if (!(level > 0)) return 0;
  return Math.min(1, Math.log10(1 + 40 * Math.min(level, 1)) / Math.log10(41));
}
