// The PropertyPicker's model: a layer's property tree read in growing depths, its search,
// and the reference a picked group, property, effect or expression becomes.
import { isObject, type JsonObject } from '../../stores/values';
import { runtimeRead } from '../../engine/runtimeRead';

export interface PropertyNode {
  name: string;
  matchName: string;
  index: number;
  propertyPath: string;
  // Index and match name from the layer down to this node.
  segments: { index: number; matchName: string }[];
  expression?: string;
  children?: PropertyNode[];
  childrenTruncated: boolean;
}

export interface PropertyTree {
  nodes: PropertyNode[];
  compId?: number;
  layerId?: number;
  readAt: string;
}

const TREE_TIMEOUT_SECONDS = 15;
export const FIRST_DEPTH = 2;
export const LAST_DEPTH = 8;
const EFFECT_PARADE = 'ADBE Effect Parade';
const positiveInteger = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) > 0;

function nodesFrom(list: unknown, parent: PropertyNode | undefined): PropertyNode[] {
  if (!Array.isArray(list)) return [];
  return list.filter(isObject).map((item, position) => {
    const name = typeof item.name === 'string' ? item.name : '';
    const matchName = typeof item.matchName === 'string' ? item.matchName : '';
    const index = Number.isSafeInteger(item.propertyIndex) ? (item.propertyIndex as number) : Number.isSafeInteger(item.index) ? (item.index as number) : position + 1;
    const node: PropertyNode = {
      name,
      matchName,
      index,
      propertyPath: typeof item.propertyPath === 'string' ? item.propertyPath : parent ? `${parent.propertyPath} > ${name}` : name,
      segments: [...(parent?.segments ?? []), { index, matchName }],
      childrenTruncated: item.childrenTruncated === true,
    };
    if (typeof item.expression === 'string' && item.expression !== '') node.expression = item.expression;
    if (Array.isArray(item.children) || item.type === 'group' || item.isGroup === true) node.children = nodesFrom(item.children, node);
    return node;
  });
}

export function treeFrom(data: unknown, now: Date): PropertyTree {
  const source = isObject(data) ? data : {};
  const list = source.properties ?? source.nodes ?? (isObject(source.tree) ? source.tree.children : source.tree);
  const tree: PropertyTree = { nodes: nodesFrom(list, undefined), readAt: now.toISOString() };
  if (positiveInteger(source.compId)) tree.compId = source.compId;
  if (positiveInteger(source.layerId)) tree.layerId = source.layerId;
  return tree;
}

export function anyTruncated(nodes: readonly PropertyNode[]): boolean {
  return nodes.some((node) => node.childrenTruncated || anyTruncated(node.children ?? []));
}

export function treeCounts(nodes: readonly PropertyNode[]): { groups: number; properties: number } {
  let groups = 0;
  let properties = 0;
  const walk = (list: readonly PropertyNode[]) => {
    for (const node of list) {
      if (node.children) {
        groups += 1;
        walk(node.children);
      } else {
        properties += 1;
      }
    }
  };
  walk(nodes);
  return { groups, properties };
}

// The nodes whose name or match name contains the search, with their ancestors.
export function searchTree(nodes: readonly PropertyNode[], search: string): PropertyNode[] {
  const wanted = search.trim().toLowerCase();
  if (wanted === '') return [...nodes];
  const result: PropertyNode[] = [];
  for (const node of nodes) {
    const children = node.children ? searchTree(node.children, wanted) : undefined;
    const matches = node.name.toLowerCase().includes(wanted) || node.matchName.toLowerCase().includes(wanted);
    if (matches || (children && children.length > 0)) result.push(children ? { ...node, children } : node);
  }
  return result;
}

// Whether a node is an effect: a group right under the layer's effect group.
export function isEffect(node: PropertyNode): boolean {
  return !!node.children && node.segments.length === 2 && node.segments[0].matchName === EFFECT_PARADE;
}

// Reads the layer's tree at depths 2, 3, … 8 until nothing is cut off; every answer is handed
// on. Throws the read's failure.
export async function readPropertyTree(reference: JsonObject, serverRoot: string, onTree: (tree: PropertyTree) => void, isCancelled: () => boolean): Promise<void> {
  const args: JsonObject = {
    compName: reference.compName,
    layerIndex: reference.layerIndex,
    scope: 'all',
    includeValues: false,
    includeExpressions: true,
    includeKeyframes: false,
  };
  if (reference.compId !== undefined) args.compId = reference.compId;
  if (reference.layerId !== undefined) args.layerId = reference.layerId;
  for (let depth = FIRST_DEPTH; depth <= LAST_DEPTH; depth += 1) {
    const data = await runtimeRead('get_layer_property_tree', { ...args, maxDepth: depth }, { serverRoot, timeoutSeconds: TREE_TIMEOUT_SECONDS });
    if (isCancelled()) return;
    const tree = treeFrom(data, new Date());
    onTree(tree);
    if (!anyTruncated(tree.nodes)) return;
  }
}

const PROPERTY_FIELDS = ['propertyPath', 'propertyMatchName', 'propertySegments', 'propertyMatchNamePath'];
const DETAIL_PART = /\/\[(?:Property|Expression|Effect)\]\(/;

// The layer reference again: property fields removed, the display text cut where its
// property, expression or effect part begins.
export function wholeLayerReference(reference: JsonObject): JsonObject {
  const layer: JsonObject = { ...reference, kind: 'layer', label: reference.layerName };
  for (const field of PROPERTY_FIELDS) delete layer[field];
  const text = String(reference.displayText ?? '');
  const cut = text.search(DETAIL_PART);
  layer.displayText = cut >= 0 ? text.slice(0, cut) : text;
  const target = isObject(reference.target) ? reference.target : {};
  layer.target = { comp: target.comp, layer: target.layer };
  return layer;
}

export type PickedKind = 'property' | 'expression' | 'effect';

// The reference a picked node becomes, from the layer reference it was opened on.
export function pickedReference(reference: JsonObject, node: PropertyNode, kind: PickedKind, tree: PropertyTree): JsonObject {
  const layer = wholeLayerReference(reference);
  const target = layer.target as JsonObject;
  const comp = tree.compId !== undefined ? { id: tree.compId } : target.comp;
  const layerSelector = tree.layerId !== undefined ? { id: tree.layerId } : target.layer;
  const word = kind === 'property' ? 'Property' : kind === 'expression' ? 'Expression' : 'Effect';
  const picked: JsonObject = {
    ...layer,
    kind,
    label: `${String(reference.layerName ?? '')} / ${node.name}`,
    propertyPath: node.propertyPath,
    propertyMatchName: node.matchName,
    propertySegments: node.segments,
    propertyMatchNamePath: node.segments.map((segment) => segment.matchName),
    displayText: `${String(layer.displayText)}/[${word}](${node.propertyPath})`,
    capturedAt: tree.readAt,
    target:
      kind === 'effect'
        ? { comp, layer: layerSelector, effect: { index: node.index, matchName: node.matchName } }
        : { comp, layer: layerSelector, property: { matchNamePath: node.segments.map((segment) => segment.matchName) } },
  };
  if (tree.compId !== undefined) picked.compId = tree.compId;
  if (tree.layerId !== undefined) picked.layerId = tree.layerId;
  return picked;
}
