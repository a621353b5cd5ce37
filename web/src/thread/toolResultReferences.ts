// References offered from a completed tool call: every comp and comp-layer pair that its
// result names (starting from the comp its arguments target), once each.

export interface Selector {
  id?: number;
  name?: string;
}

export interface ToolResultReference {
  id: string;
  type: 'comp' | 'layer';
  kind: 'comp' | 'layer';
  label: string;
  compName: string;
  compId?: number;
  layerName?: string;
  layerId?: number;
  layerIndex?: number | null;
  target: { comp: Selector; layer?: Selector };
}

type Json = Record<string, unknown>;

const MAX_DEPTH = 32;
const COMP_KEYS = new Set(['comp', 'comps', 'activeComp']);
const LAYER_KEYS = new Set(['layer', 'layers', 'selectedLayers']);

const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);
const positiveInteger = (value: unknown): value is number => typeof value === 'number' && Number.isInteger(value) && value > 0;

function selector(value: unknown): Selector | null | undefined {
  if (value === undefined || value === null) return undefined;
  if (typeof value === 'string') return value.trim() ? { name: value } : null;
  if (positiveInteger(value)) return { id: value };
  if (!isObject(value)) return null;
  const id = value.id ?? value.itemId;
  const name = typeof value.name === 'string' && value.name.trim() ? value.name : undefined;
  if (id !== undefined && !positiveInteger(id)) return null;
  if (!positiveInteger(id) && !name) return null;
  return { ...(positiveInteger(id) ? { id } : {}), ...(name ? { name } : {}) };
}

function pairSelector(id: unknown, name: unknown): Selector | undefined {
  const picked = selector({ ...(id !== undefined ? { id } : {}), ...(name !== undefined ? { name } : {}) });
  return picked ?? undefined;
}

const nameOf = (value: Selector) => value.name ?? `#${value.id}`;

export function referencesFromToolResult(args: unknown, output: unknown): ToolResultReference[] {
  const found: ToolResultReference[] = [];
  const seen = new Set<string>();
  const offer = (comp: Selector, layer?: Selector, layerIndex?: number) => {
    const key = JSON.stringify([comp.id ?? null, comp.name ?? null, layer?.id ?? null, layer?.name ?? null]);
    if (seen.has(key)) return;
    seen.add(key);
    const compName = nameOf(comp);
    if (!layer) {
      found.push({ id: `comp:${compName}`, type: 'comp', kind: 'comp', label: compName, compName, ...(comp.id ? { compId: comp.id } : {}), target: { comp } });
      return;
    }
    const layerName = nameOf(layer);
    found.push({
      id: `layer:${compName}:${layerIndex ?? 'x'}:${layerName}`,
      type: 'layer',
      kind: 'layer',
      label: `${compName} / ${layerName}`,
      compName,
      layerName,
      layerIndex: layerIndex ?? null,
      ...(comp.id ? { compId: comp.id } : {}),
      ...(layer.id ? { layerId: layer.id } : {}),
      target: { comp, layer },
    });
  };

  const start = isObject(args) ? (selector(isObject(args.target) ? args.target.comp : undefined) ?? pairSelector(args.compId, args.compName)) : undefined;

  const walk = (node: unknown, inherited: Selector | undefined, key: string | undefined, depth: number) => {
    if (depth > MAX_DEPTH) return;
    if (Array.isArray(node)) {
      for (const entry of node) walk(entry, inherited, key, depth + 1);
      return;
    }
    if (!isObject(node) || node.ok === false) return;
    const ownComp = node.comp !== undefined ? selector(node.comp) : undefined;
    if (ownComp === null) return;
    const underComp = key !== undefined && COMP_KEYS.has(key);
    const self = underComp || node.type === 'comp' ? selector(node) : undefined;
    const comp =
      ownComp ??
      (node.activeComp !== undefined ? (selector(node.activeComp) ?? undefined) : undefined) ??
      pairSelector(node.compId, node.compName) ??
      self ??
      inherited;
    const namesComp = node.comp !== undefined || node.activeComp !== undefined || node.compId !== undefined || underComp || node.type === 'comp';
    if (comp && namesComp) offer(comp);
    if (comp) {
      const layerSource = node.layer !== undefined ? node.layer : undefined;
      const layer =
        (layerSource !== undefined ? selector(layerSource) : undefined) ??
        pairSelector(node.layerId, node.layerName) ??
        (key !== undefined && LAYER_KEYS.has(key) ? selector(node) : undefined);
      if (layer) {
        const from = isObject(layerSource) ? layerSource : node;
        const index = positiveInteger(from.index) ? from.index : positiveInteger(node.layerIndex) ? node.layerIndex : positiveInteger(node.index) ? node.index : undefined;
        offer(comp, layer, index);
      }
      if (Array.isArray(node.layerIds)) for (const id of node.layerIds) if (positiveInteger(id)) offer(comp, { id });
    }
    for (const [childKey, child] of Object.entries(node)) {
      if (typeof child === 'object' && child !== null) walk(child, comp, childKey, depth + 1);
    }
  };
  walk(output, start ?? undefined, undefined, 0);
  return found;
}
