// Local calendar dates as day numbers: arithmetic on the date itself, so a
// daylight-saving change never shifts a day or a week.
export type DayKey = string;

const MONTH_SHORT = ["Jan", "Feb", "Mar", "Apr", "May", "June", "July", "Aug", "Sept", "Oct", "Nov", "Dec"];
const MONTH_LONG = [
  "January", "February", "March", "April", "May", "June",
  "July", "August", "September", "October", "November", "December",
];
const WEEKDAY_LONG = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const DAY_MS = 86_400_000;

const pad = (n: number, width: number) => String(n).padStart(width, "0");

export function keyOfParts(year: number, month: number, day: number): DayKey {
  return `${pad(year, 4)}-${pad(month, 2)}-${pad(day, 2)}`;
}

// The local date of a moment given in Unix seconds.
export function localKeyOfSeconds(seconds: number): DayKey {
  const at = new Date(seconds * 1000);
  return keyOfParts(at.getFullYear(), at.getMonth() + 1, at.getDate());
}

export function todayKey(now: Date = new Date()): DayKey {
  return keyOfParts(now.getFullYear(), now.getMonth() + 1, now.getDate());
}

export function dayNumber(key: DayKey): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (!m) return null;
  return Math.round(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) / DAY_MS);
}

export function keyOfDay(day: number): DayKey {
  const at = new Date(day * DAY_MS);
  return keyOfParts(at.getUTCFullYear(), at.getUTCMonth() + 1, at.getUTCDate());
}

export function partsOfDay(day: number): { year: number; month: number; date: number; weekday: number } {
  const at = new Date(day * DAY_MS);
  return { year: at.getUTCFullYear(), month: at.getUTCMonth() + 1, date: at.getUTCDate(), weekday: at.getUTCDay() };
}

// Weeks start on Sunday.
export function sundayOf(day: number): number {
  return day - partsOfDay(day).weekday;
}

export function daysInMonth(year: number, month: number): number {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

export function previousMonth(year: number, month: number): { year: number; month: number } {
  return month === 1 ? { year: year - 1, month: 12 } : { year, month: month - 1 };
}

export function monthShort(month: number): string {
  return MONTH_SHORT[month - 1];
}

// "Sunday, March 8, 2026"
export function longDate(day: number): string {
  const p = partsOfDay(day);
  return `${WEEKDAY_LONG[p.weekday]}, ${MONTH_LONG[p.month - 1]} ${p.date}, ${pad(p.year, 4)}`;
}
