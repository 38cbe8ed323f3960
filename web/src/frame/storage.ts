// Page storage: every key begins with "brindor." and an area word. A storage
// failure reads as the key's default; a failed write is ignored.
const PREFIX = "brindor.";

function store(): Storage | null {
  try {
    return window.localStorage ?? null;
  } catch {
    return null;
  }
}

function checked(key: string): string {
  if (!key.startsWith(PREFIX) || key.length === PREFIX.length) throw new Error(`page storage key outside brindor.: ${key}`);
  return key;
}

export function readStored(key: string): string | null {
  const name = checked(key);
  try {
    return store()?.getItem(name) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  const name = checked(key);
  try {
    store()?.setItem(name, value);
  } catch {
    // Full or refused storage keeps the old value.
  }
}

export function removeStored(key: string): void {
  const name = checked(key);
  try {
    store()?.removeItem(name);
  } catch {
    // Refused storage keeps the old value.
  }
}
