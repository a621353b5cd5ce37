// Which stored reference records the page keeps (recent references, drafts, queued
// messages) and when two recent references are the same entry.
import type { AeReference } from '../../stores/composerRecords';
import { isObject, type JsonObject } from '../../stores/values';

export const REFERENCE_KINDS = ['comp', 'layer', 'property', 'keyframes', 'timeRange', 'frame', 'footage', 'effect', 'expression'] as const;

const isText = (value: unknown): value is string => typeof value === 'string';

// A valid record has text id, comp name, display text and label; a known kind with an
// object target when a kind is set; and type "comp", or "layer" with a text layer name.
// The layer index of a kept record is a number or null.
export function validReference(value: unknown): AeReference | undefined {
  if (!isObject(value)) return undefined;
  if (!isText(value.id) || !isText(value.compName) || !isText(value.displayText) || !isText(value.label)) return undefined;
  if (value.kind !== undefined) {
    if (!(REFERENCE_KINDS as readonly unknown[]).includes(value.kind) || !isObject(value.target)) return undefined;
  }
  const record = value as AeReference;
  if (record.type === 'comp') return record;
  if (record.type !== 'layer' || !isText(record.layerName)) return undefined;
  return typeof record.layerIndex === 'number' ? record : { ...record, layerIndex: null };
}

// Two recent references are the same entry when this key is equal.
export function recentEntryKey(record: JsonObject): string {
  const kind = record.kind ?? record.type;
  const target =
    record.target ?? [record.compName, record.type === 'layer' ? record.layerName : '', record.propertyMatchNamePath];
  return JSON.stringify([record.projectName, kind, target]);
}
