// The picker's labels and order of the installed models.
import type { CatalogModel } from "../settings_store";
import { FAMILY_NAMES, familyOf } from "./languages";

const TIER_ORDER = ["fast", "balanced", "accurate"];

function tierRank(tier: string): number {
  const rank = TIER_ORDER.indexOf(tier);
  return rank === -1 ? TIER_ORDER.length : rank;
}

export function displayNameOf(model: CatalogModel): string {
  return model.display_name.trim() ? model.display_name : model.key;
}

// The family's name, unless another installed model shares the family.
export function modelLabel(model: CatalogModel, installed: readonly CatalogModel[]): string {
  const family = familyOf(model.key);
  if (!family) return displayNameOf(model);
  const shared = installed.some((other) => other.key !== model.key && familyOf(other.key) === family);
  return shared ? displayNameOf(model) : FAMILY_NAMES[family];
}

// By tier (unknown tiers last), the default model first, then by name.
export function sortModels(models: readonly CatalogModel[]): CatalogModel[] {
  return [...models].sort(
    (a, b) =>
      tierRank(a.tier) - tierRank(b.tier) ||
      Number(b.default) - Number(a.default) ||
      (displayNameOf(a) < displayNameOf(b) ? -1 : displayNameOf(a) > displayNameOf(b) ? 1 : 0),
  );
}
