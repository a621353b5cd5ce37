// What a turn needs of After Effects references: their normalised form and the port
// through which they are read again before a turn. The reference panel installs the real
// reader; until then every reference is read as unavailable and there is no live context.
import { isObject, type JsonObject } from '../stores/values';

export interface NormalisedReference {
  id: string;
  kind: string;
  target: unknown;
  implicit?: true;
}

export interface ReferenceRead {
  ref: NormalisedReference;
  ok: boolean;
  stale: boolean;
  status: 'fresh' | 're-resolved' | 'stale';
  summary: string;
  ids: unknown;
  label?: string;
  displayText?: string;
}

function compSelector(record: JsonObject): JsonObject {
  return record.compId !== undefined && record.compId !== null ? { id: record.compId } : { name: record.compName };
}

function layerSelector(record: JsonObject): JsonObject {
  if (record.layerId !== undefined && record.layerId !== null) return { id: record.layerId };
  if (typeof record.layerIndex === 'number') return { index: record.layerIndex, name: record.layerName };
  return { name: record.layerName };
}

// The property selector of an old layer record: its match-name path, segments or match
// name, the first one present.
function propertySelector(record: JsonObject): JsonObject | undefined {
  if (record.propertyMatchNamePath !== undefined && record.propertyMatchNamePath !== null) return { matchNamePath: record.propertyMatchNamePath };
  if (record.propertySegments !== undefined && record.propertySegments !== null) return { segments: record.propertySegments };
  if (record.propertyMatchName !== undefined && record.propertyMatchName !== null) return { matchName: record.propertyMatchName };
  return undefined;
}

// The form sent to the runtime and the harness: {id, kind, target} (+ implicit).
export function normaliseReference(value: unknown): NormalisedReference {
  const record: JsonObject = isObject(value) ? value : {};
  const id = String(record.id ?? '');
  let result: NormalisedReference;
  if (typeof record.kind === 'string') {
    result = { id, kind: record.kind, target: record.target };
  } else if (record.type === 'comp') {
    result = { id, kind: 'comp', target: { comp: compSelector(record) } };
  } else {
    const target: JsonObject = { comp: compSelector(record), layer: layerSelector(record) };
    const property = propertySelector(record);
    if (property !== undefined) {
      target.property = property;
      result = { id, kind: 'property', target };
    } else {
      result = { id, kind: 'layer', target };
    }
  }
  if (record.implicit === true) result.implicit = true;
  return result;
}

export interface ReferencePort {
  // Reads every reference again for the run; never fails as a whole.
  resolveReferences(references: readonly unknown[], serverRoot: string, runId: string): Promise<ReferenceRead[]>;
  // Refreshes and returns the live references of After Effects' current selection.
  refreshLiveContext(): Promise<unknown[]>;
}

const inertReferences: ReferencePort = {
  resolveReferences: async () => [],
  refreshLiveContext: async () => [],
};

let port: ReferencePort = inertReferences;

export function referencePort(): ReferencePort {
  return port;
}

export function installReferencePort(next: ReferencePort | null): void {
  port = next ?? inertReferences;
}
