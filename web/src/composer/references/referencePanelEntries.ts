// The ReferencePanel's groups and search: references made from the project snapshot, the
// account's recent references and the live context, and which group a search lands on.
import type { Locale } from '../../texts/tables';
import { isObject, type JsonObject } from '../../stores/values';
import { referenceKindLabel, referenceTitle } from '../../thread/referencePresentation';
import { compDisplayText, escapeArgument, layerDisplayText } from './displayText';
import type { ReferenceSnapshot } from '../../contracts/workspaceState';
import { parseTimeRange, timeRangeReference, type TimeComp } from './timeRange';

export const REFERENCE_GROUPS = ['recent', 'layers', 'comps', 'assets', 'time'] as const;
export type ReferenceGroup = (typeof REFERENCE_GROUPS)[number];

export type ReferenceEntries = Record<ReferenceGroup, JsonObject[]>;

function compReference(name: string, itemId: number | undefined): JsonObject {
  return {
    id: `comp:${name}`,
    type: 'comp',
    kind: 'comp',
    compName: name,
    ...(itemId !== undefined ? { compId: itemId } : {}),
    label: name,
    displayText: compDisplayText(name),
    target: { comp: itemId !== undefined ? { id: itemId } : { name } },
  };
}

function layerReference(comp: JsonObject, layer: ReferenceSnapshot['layers'][number]): JsonObject {
  const compName = comp.compName as string;
  const reference: JsonObject = {
    id: `layer:${compName}:${layer.index ?? 'x'}:${layer.name}`,
    type: 'layer',
    kind: 'layer',
    compName,
    layerName: layer.name,
    layerIndex: typeof layer.index === 'number' ? layer.index : null,
    label: layer.name,
    displayText: layerDisplayText(compName, layer.name),
    target: { ...(comp.target as JsonObject), layer: typeof layer.index === 'number' ? { index: layer.index, name: layer.name } : { name: layer.name } },
  };
  if (comp.compId !== undefined) reference.compId = comp.compId;
  if (layer.type) reference.layerType = layer.type;
  return reference;
}

function footageReference(item: ReferenceSnapshot['footage'][number]): JsonObject {
  return {
    id: `footage:${item.itemId}`,
    type: 'comp',
    kind: 'footage',
    compName: '',
    label: item.name,
    displayText: `@[Footage](${item.itemId}:${escapeArgument(item.name)})`,
    target: { item: { id: item.itemId } },
  };
}

function withoutRepeats(list: JsonObject[]): JsonObject[] {
  const seen = new Set<unknown>();
  return list.filter((item) => {
    if (seen.has(item.displayText)) return false;
    seen.add(item.displayText);
    return true;
  });
}

export function selectedComp(snapshot: ReferenceSnapshot): ReferenceSnapshot['comps'][number] | undefined {
  return snapshot.comps.find((comp) => comp.name === snapshot.selectedCompName) ?? snapshot.comps[0];
}

export function referenceEntries(snapshot: ReferenceSnapshot, recent: readonly JsonObject[], live: readonly unknown[]): ReferenceEntries {
  const inProject = recent.filter((item) => item.projectName === undefined || item.projectName === null || item.projectName === snapshot.projectName);
  const comp = selectedComp(snapshot);
  const compName = snapshot.selectedCompName ?? comp?.name;
  const selected = compName ? compReference(compName, comp?.name === compName ? comp.itemId : undefined) : undefined;
  const layers = selected ? snapshot.layers.map((layer) => layerReference(selected, layer)) : [];
  const details = inProject.filter((item) => item.compName === compName && ['property', 'effect', 'expression'].includes(String(item.kind)));
  const timeKinds = (item: unknown) => isObject(item) && (item.kind === 'timeRange' || item.kind === 'keyframes');
  return {
    recent: [...inProject],
    layers: [...layers, ...details],
    comps: snapshot.comps.map((item) => compReference(item.name, item.itemId)),
    assets: withoutRepeats([...snapshot.footage.map(footageReference), ...inProject.filter((item) => item.kind === 'footage' || item.kind === 'frame')]),
    time: withoutRepeats([...(live.filter(timeKinds) as JsonObject[]), ...inProject.filter(timeKinds)]),
  };
}

export function matchesSearch(locale: Locale, record: JsonObject, search: string): boolean {
  const wanted = search.trim().toLowerCase();
  if (wanted === '') return true;
  const haystack = [referenceTitle(record), record.label, record.compName, referenceKindLabel(locale, record), record.layerIndex]
    .filter((part) => part !== undefined && part !== null)
    .join(' ')
    .toLowerCase();
  return haystack.includes(wanted);
}

// The time range a search names ("t 36f" reads as "@t 36f"), when the time comp is known.
export function searchedTimeRange(search: string, timeComp: TimeComp | undefined): JsonObject | undefined {
  if (!timeComp) return undefined;
  const entry = search.trim().replace(/^t\s+/, '@t ');
  if (entry === '') return undefined;
  const range = parseTimeRange(entry, timeComp.frameRate);
  return range ? timeRangeReference(timeComp, range) : undefined;
}

// The entries each group shows for a search.
export function filteredEntries(locale: Locale, entries: ReferenceEntries, search: string, timeComp: TimeComp | undefined): ReferenceEntries {
  const typedTime = searchedTimeRange(search, timeComp);
  const result = {} as ReferenceEntries;
  for (const group of REFERENCE_GROUPS) {
    const matching = entries[group].filter((record) => matchesSearch(locale, record, search));
    result[group] = typedTime && group === 'time' ? [typedTime, ...matching] : matching;
  }
  return result;
}

// The group a new search switches to, or undefined to stay.
export function groupForSearch(search: string, current: ReferenceGroup, filtered: ReferenceEntries, timeComp: TimeComp | undefined): ReferenceGroup | undefined {
  if (/^(@t|t)(\s|$)/.test(search) || searchedTimeRange(search, timeComp)) return 'time';
  if (filtered[current].length > 0) return undefined;
  return REFERENCE_GROUPS.find((group) => filtered[group].length > 0);
}
