// Dock icons are stored as small static SVG: whatever the agent hands over (a library
// name or raw markup) is rebuilt from an allow-list into a 24×24 single-colour drawing, or
// refused with a reason the agent can act on.
import { isObject } from '../../stores/values';
import { utf8Length } from '../dock/dockDocument';
import { invalidArgument, type CodedToolError } from './codedError';
import { ICON_PREFIX, iconOf, loadIconSet, rankIcons, type IconSet } from './dockIcons';

const SVG_NS = 'http://www.w3.org/2000/svg';
const MAX_BYTES = 4096;
const ACTIVE_ELEMENTS = new Set(['script', 'foreignobject', 'style', 'image', 'use', 'a', 'iframe', 'object', 'embed', 'set']);
const GEOMETRY_ATTRIBUTES: Record<string, string[]> = {
  g: [],
  path: ['d'],
  rect: ['x', 'y', 'width', 'height', 'rx', 'ry'],
  circle: ['cx', 'cy', 'r'],
  ellipse: ['cx', 'cy', 'rx', 'ry'],
  line: ['x1', 'y1', 'x2', 'y2'],
  polyline: ['points'],
  polygon: ['points'],
};
const COMMON_ATTRIBUTES = new Set([
  'fill', 'stroke', 'stroke-width', 'stroke-linecap', 'stroke-linejoin', 'fill-rule', 'clip-rule',
  'opacity', 'fill-opacity', 'stroke-opacity', 'transform',
]);
const NUMBER = String.raw`[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?`;
const TRANSFORM = new RegExp(
  String.raw`^\s*(?:(?:matrix|translate|scale|rotate|skewX|skewY)\s*\(\s*${NUMBER}(?:(?:\s*,\s*|\s+)${NUMBER})*\s*\)\s*,?\s*)+$`,
);
const NUMERIC = /^[0-9eE+.,\s-]+$/;
const PATH_DATA = /^[MLHVCSQTAZmlhvcsqtaz0-9eE+.,\s-]+$/;

const refuse = (rule: string, hint: string): CodedToolError => invalidArgument('icon.svg', rule, hint);

function checkedValue(name: string, value: string): string | undefined {
  switch (name) {
    case 'fill':
    case 'stroke':
      return value.trim() === 'none' ? 'none' : 'currentColor';
    case 'stroke-linecap':
      return ['butt', 'round', 'square'].includes(value) ? value : undefined;
    case 'stroke-linejoin':
      return ['miter', 'round', 'bevel'].includes(value) ? value : undefined;
    case 'fill-rule':
    case 'clip-rule':
      return value === 'nonzero' || value === 'evenodd' ? value : undefined;
    case 'd':
      return PATH_DATA.test(value) ? value : undefined;
    case 'transform':
      return TRANSFORM.test(value) ? value : undefined;
    default:
      return NUMERIC.test(value) ? value : undefined;
  }
}

function refuseActiveContent(element: Element, root: Element): void {
  const name = element.localName.toLowerCase();
  if (ACTIVE_ELEMENTS.has(name) || name.startsWith('animate')) {
    throw refuse('svg_active_element', 'Remove scripts, styles, links, resources and animation; use static geometry only.');
  }
  for (const attribute of Array.from(element.attributes)) {
    const local = attribute.localName.toLowerCase();
    const qualified = attribute.name.toLowerCase();
    const activeValue = qualified !== 'xmlns' && (/url\s*\(/i.test(attribute.value) || /(?:javascript|data|http|https|file):/i.test(attribute.value));
    if (local.startsWith('on') || local === 'href' || local === 'src' || activeValue) {
      throw refuse('svg_active_attribute', 'Remove event handlers, resource references and URLs; use numeric geometry and currentColor.');
    }
    const standardRootNamespace = element === root && attribute.name === 'xmlns' && attribute.value === SVG_NS;
    if (qualified.startsWith('xmlns') && !standardRootNamespace) {
      throw refuse('svg_namespace', 'Use only the standard SVG namespace on the root.');
    }
  }
  for (const child of Array.from(element.children)) refuseActiveContent(child, root);
}

function copyAttributes(from: Element, to: Element): void {
  const own = GEOMETRY_ATTRIBUTES[from.localName] ?? [];
  for (const attribute of Array.from(from.attributes)) {
    if (attribute.namespaceURI !== null || (!own.includes(attribute.name) && !COMMON_ATTRIBUTES.has(attribute.name))) continue;
    const value = checkedValue(attribute.name, attribute.value);
    if (value !== undefined) to.setAttribute(attribute.name, value);
  }
}

// Copies the allowed children of `from` into `to`; returns how many geometry elements came.
function copyChildren(from: Element, to: Element): number {
  let geometry = 0;
  for (const child of Array.from(from.children)) {
    const name = child.localName;
    if (!Object.hasOwn(GEOMETRY_ATTRIBUTES, name)) continue;
    const copy = to.ownerDocument.createElementNS(SVG_NS, name);
    copyAttributes(child, copy);
    if (name === 'path' && !copy.hasAttribute('d')) continue;
    if ((name === 'polyline' || name === 'polygon') && !copy.hasAttribute('points')) continue;
    geometry += copyChildren(child, copy) + (name === 'g' ? 0 : 1);
    to.appendChild(copy);
  }
  return geometry;
}

function viewBoxOf(root: Element): number[] | undefined {
  const parts = (root.getAttribute('viewBox') ?? '').split(/[\s,]+/).filter((part) => part !== '');
  const numbers = parts.map(Number);
  if (numbers.length !== 4 || !numbers.every(Number.isFinite) || numbers[2] <= 0 || numbers[3] <= 0) return undefined;
  const [x, y, width, height] = numbers;
  return x === 0 && y === 0 && width === 24 && height === 24 ? undefined : numbers;
}

export function sanitizeDockIconSvg(svg: string): string {
  if (utf8Length(svg) > MAX_BYTES) throw refuse('svg_size', 'Use a library icon or SVG within 4 KiB UTF-8.');
  if (/<!\s*(?:doctype|entity)/i.test(svg) || svg.includes('<?') || svg.includes('&')) {
    throw refuse('svg_entity', 'Remove XML declarations, entities and external definitions; prefer a library icon.');
  }
  const parsed = new DOMParser().parseFromString(svg, 'image/svg+xml');
  const root = parsed.documentElement;
  if (!root || parsed.getElementsByTagName('parsererror').length > 0 || root.localName !== 'svg') {
    throw refuse('svg_document', "Supply one complete <svg> root or use {type:'icon',name:'quorix:scan'}.");
  }
  refuseActiveContent(root, root);
  const output = document.implementation.createDocument(SVG_NS, 'svg', null);
  const svgElement = output.documentElement;
  svgElement.setAttribute('viewBox', '0 0 24 24');
  svgElement.setAttribute('fill', 'currentColor');
  let receiver: Element = svgElement;
  const box = viewBoxOf(root);
  if (box) {
    const [x, y, width, height] = box;
    const s = 24 / Math.max(width, height);
    const tx = (24 - width * s) / 2 - x * s;
    const ty = (24 - height * s) / 2 - y * s;
    const group = output.createElementNS(SVG_NS, 'g');
    group.setAttribute('transform', `matrix(${[s, 0, 0, s, tx, ty].join(' ')})`);
    receiver = output.createElementNS(SVG_NS, 'g');
    group.appendChild(receiver);
    svgElement.appendChild(group);
  }
  copyAttributes(root, receiver);
  if (copyChildren(root, receiver) === 0) {
    throw refuse('svg_empty', 'Supply visible path/rect/circle geometry or use a library icon; text icons are not supported.');
  }
  const text = new XMLSerializer().serializeToString(svgElement);
  if (utf8Length(text) > MAX_BYTES) throw refuse('svg_size', 'Simplify the SVG or use a library icon; sanitized SVG must fit in 4 KiB.');
  return text;
}

const SHAPE_HINT = "Use {type:'icon',name:'quorix:scan-text'} or {type:'svg',svg:'…'}.";

export async function resolveDockIcon(icon: unknown, loadSet: () => Promise<IconSet> = loadIconSet): Promise<{ type: 'svg'; svg: string }> {
  if (!isObject(icon)) throw invalidArgument('icon', 'icon_shape', SHAPE_HINT);
  const keys = Object.keys(icon);
  if (icon.type === 'icon') {
    if (keys.some((key) => key !== 'type' && key !== 'name') || typeof icon.name !== 'string') {
      throw invalidArgument('icon.name', 'icon_name', 'Supply a supported quorix:name, for example quorix:scan-text.');
    }
    const set = await loadSet();
    const name = icon.name;
    const found = name.startsWith(ICON_PREFIX) ? iconOf(set, name.slice(ICON_PREFIX.length)) : 'unknown';
    if (found === 'unknown') {
      const candidates = rankIcons(set, name.slice(-64)).slice(0, 8).map((entry) => entry.name);
      throw invalidArgument('icon.name', 'icon_unknown', 'Choose a name from details.candidates or call dock_find_icon with English action keywords.', candidates);
    }
    if (found === 'alias') throw invalidArgument('icon.name', 'icon_alias', 'Choose another icon using dock_find_icon.');
    const markup = `<svg xmlns="${SVG_NS}" viewBox="0 0 ${found.width} ${found.height}">${found.body}</svg>`;
    return { type: 'svg', svg: sanitizeDockIconSvg(markup) };
  }
  if (icon.type === 'text') {
    throw invalidArgument('icon.type', 'text_icon_retired', "Replace the text icon with a meaningful library icon, for example {type:'icon',name:'quorix:scan-text'}.");
  }
  if (icon.type !== 'svg' || typeof icon.svg !== 'string' || keys.some((key) => key !== 'type' && key !== 'svg')) {
    throw invalidArgument('icon', 'icon_shape', SHAPE_HINT);
  }
  return { type: 'svg', svg: sanitizeDockIconSvg(icon.svg) };
}
