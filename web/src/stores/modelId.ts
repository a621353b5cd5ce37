// Model ids the page accepts and how a model is named to the user.

export const DEFAULT_MODEL_ID = 'kiv-lite';

export function normaliseModelId(value: unknown): string {
  const id = typeof value === 'string' ? value.trim() : '';
  return id.startsWith('kiv-') ? id : DEFAULT_MODEL_ID;
}

export interface ModelCatalogEntry {
  displayName: string;
  description: string;
}

// "kiv-lite" shows as "Kiv-Lite" unless the catalogue names it.
export function modelDisplayName(id: string, entry?: ModelCatalogEntry): string {
  const named = entry?.displayName.trim();
  if (named) return named;
  return id
    .split(/[-_]/)
    .map((piece) => piece.charAt(0).toUpperCase() + piece.slice(1))
    .join('-');
}

export function modelDescription(entry?: ModelCatalogEntry): string {
  return entry?.description.trim() ?? '';
}
