// The live references: After Effects' active comp, current time and selection as reference
// records, rebuilt from each `get_active_context` read.
import { isObject, type JsonObject } from '../../stores/values';
import type { AeReference } from '../../stores/composerRecords';
import { timeCode } from '../../thread/referencePresentation';
import { compDisplayText, escapeArgument, layerDisplayText } from './displayText';

const positiveInteger = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) > 0;
const text = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);

export interface ActiveComp {
  id: number;
  name: string;
  frameRate?: number;
}

export function activeCompOf(data: unknown): ActiveComp | undefined {
  const comp = isObject(data) && isObject(data.activeComp) ? data.activeComp : undefined;
  if (!comp || !positiveInteger(comp.id) || !text(comp.name)) return undefined;
  const rate = comp.frameRate;
  return typeof rate === 'number' && Number.isFinite(rate) && rate > 0 ? { id: comp.id, name: comp.name as string, frameRate: rate } : { id: comp.id, name: comp.name as string };
}

// The frame rate a `get_comp_tree` answer gives for comp `compId`: accepted only when the
// answer names that comp and the rate is a positive number.
export function treeFrameRate(tree: unknown, compId: number): number | undefined {
  const answered = isObject(tree) && isObject(tree.comp) ? tree.comp : tree;
  const rate = isObject(answered) && answered.id === compId ? answered.frameRate : undefined;
  return typeof rate === 'number' && Number.isFinite(rate) && rate > 0 ? rate : undefined;
}

function validPath(path: unknown): boolean {
  if (!Array.isArray(path) || path.length === 0) return false;
  return path.every((item) => (typeof item === 'string' ? item !== '' : isObject(item) && text(item.matchName) !== undefined && Number.isSafeInteger(item.index) && (item.index as number) >= 1));
}

// The layer a selected property or keyframe names: `layer` {id, index}, else `layerId` and
// `layerIndex`; matched by id when it has one, else by index.
function ownsItem(layer: LiveLayer, item: JsonObject): boolean {
  const owner = isObject(item.layer) ? { id: item.layer.id, index: item.layer.index } : { id: item.layerId, index: item.layerIndex };
  return positiveInteger(owner.id) ? layer.id === owner.id : layer.index === owner.index;
}

interface LiveLayer {
  index: number;
  id?: number;
  record: AeReference;
}

// Live references of one `get_active_context` answer; `frameRate` overrides the comp's own.
export function liveReferencesFrom(data: unknown, now: Date, frameRate?: number): AeReference[] {
  const active = activeCompOf(data);
  if (!active || !isObject(data)) return [];
  const rate = frameRate ?? active.frameRate;
  const base: JsonObject = { compId: active.id, compName: active.name, capturedAt: now.toISOString(), implicit: true };
  if (rate !== undefined) base.frameRate = rate;
  if (typeof data.projectName === 'string') base.projectName = data.projectName;
  const compTarget = { comp: { id: active.id } };
  const references: AeReference[] = [
    { ...base, id: `live:comp:${active.id}`, type: 'comp', kind: 'comp', label: active.name, displayText: compDisplayText(active.name), target: compTarget },
  ];
  if (typeof data.currentTime === 'number' && Number.isFinite(data.currentTime)) {
    const time = data.currentTime;
    references.push({
      ...base,
      id: `live:time:${active.id}`,
      type: 'comp',
      kind: 'timeRange',
      label: timeCode(time, rate),
      displayText: `${compDisplayText(active.name)}/[Time](${time}s)`,
      target: { ...compTarget, range: [time, time] },
    });
  }
  const layers: LiveLayer[] = [];
  for (const layer of Array.isArray(data.selectedLayers) ? data.selectedLayers : []) {
    if (!isObject(layer) || !text(layer.name) || !Number.isSafeInteger(layer.index) || (layer.index as number) < 1) continue;
    const index = layer.index as number;
    const name = layer.name as string;
    const id = positiveInteger(layer.id) ? layer.id : undefined;
    const record: AeReference = {
      ...base,
      id: `live:layer:${active.id}:${index}`,
      type: 'layer',
      kind: 'layer',
      layerName: name,
      layerIndex: index,
      label: name,
      displayText: layerDisplayText(active.name, name),
      target: { ...compTarget, layer: id !== undefined ? { id } : { index, name } },
    };
    if (id !== undefined) record.layerId = id;
    if (typeof layer.type === 'string') record.layerType = layer.type;
    layers.push({ index, id, record });
    references.push(record);
  }
  const keyframes = Array.isArray(data.selectedKeyframes) ? data.selectedKeyframes : [];
  (Array.isArray(data.selectedProperties) ? data.selectedProperties : []).forEach((property, n) => {
    if (!isObject(property) || !validPath(property.matchNamePath)) return;
    const layer = layers.find((candidate) => ownsItem(candidate, property));
    if (!layer) return;
    const name = text(property.name) ?? '';
    const path = property.matchNamePath;
    const layerTarget = layer.record.target as JsonObject;
    const propertyText = `${layer.record.displayText as string}/[Property](${escapeArgument(name)})`;
    const propertyRecord: AeReference = {
      ...layer.record,
      id: `live:property:${active.id}:${n}`,
      kind: 'property',
      label: name,
      propertyPath: name,
      propertyMatchNamePath: path,
      displayText: propertyText,
      target: { ...layerTarget, property: { matchNamePath: path } },
    };
    references.push(propertyRecord);
    const keys = keyframes.filter(
      (key) =>
        isObject(key) &&
        Number.isSafeInteger(key.keyIndex) &&
        (key.keyIndex as number) >= 1 &&
        typeof key.time === 'number' &&
        Number.isFinite(key.time) &&
        JSON.stringify(key.matchNamePath) === JSON.stringify(path) &&
        ownsItem(layer, key),
    ) as JsonObject[];
    if (keys.length === 0) return;
    const indices = keys.map((key) => key.keyIndex as number);
    references.push({
      ...propertyRecord,
      id: `live:keys:${active.id}:${n}`,
      kind: 'keyframes',
      label: `${name} · ${keys.map((key) => `${key.keyIndex}@${timeCode(key.time as number, rate)}`).join(', ')}`,
      displayText: `${propertyText}/[Keys](${indices.join(',')})`,
      target: { ...layerTarget, property: { matchNamePath: path }, keyIndices: indices },
    });
  });
  return references;
}
