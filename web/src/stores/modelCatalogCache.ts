// The last model catalogue read for a backend address, kept for offline start-ups.
import { normaliseModelId, type ModelCatalogEntry } from './modelId';
import { perUserKey, readJson, writeJson } from '../base/storage';
import { isObject } from './values';

export interface ModelCatalogCache {
  backendBaseUrl: string;
  fetchedAt: string;
  models: string[];
  defaultModel?: string;
  entries: Record<string, ModelCatalogEntry>;
}

function entryOf(value: unknown): ModelCatalogEntry {
  const source = isObject(value) ? value : {};
  return {
    displayName: typeof source.displayName === 'string' ? source.displayName : '',
    description: typeof source.description === 'string' ? source.description : '',
  };
}

export function normaliseCatalogCache(value: unknown): ModelCatalogCache | undefined {
  if (!isObject(value) || typeof value.fetchedAt !== 'string' || !Array.isArray(value.models)) return undefined;
  const models = [...new Set(value.models.map(normaliseModelId))];
  if (models.length === 0) return undefined;
  const entries: Record<string, ModelCatalogEntry> = {};
  if (isObject(value.entries)) {
    for (const [id, entry] of Object.entries(value.entries)) entries[id] = entryOf(entry);
  }
  const cache: ModelCatalogCache = {
    backendBaseUrl: typeof value.backendBaseUrl === 'string' ? value.backendBaseUrl : '',
    fetchedAt: value.fetchedAt,
    models,
    entries,
  };
  if (typeof value.defaultModel === 'string' && models.includes(value.defaultModel)) cache.defaultModel = value.defaultModel;
  return cache;
}

export function readCatalogCache(baseUrl: string): ModelCatalogCache | undefined {
  return normaliseCatalogCache(readJson(perUserKey.modelCatalog(baseUrl)));
}

export function writeCatalogCache(cache: ModelCatalogCache): void {
  writeJson(perUserKey.modelCatalog(cache.backendBaseUrl), cache);
}
