// The target of a call in words: comp › layer › property.
import { isRecord, nonEmptyText, type JsonRecord, type ToolCallRecord, argsOf } from './toolCallRecord';

function selectorText(selector: unknown, withIndex: boolean): string | undefined {
  if (!isRecord(selector)) return undefined;
  const name = nonEmptyText(selector.name);
  if (name) return name;
  if (selector.id !== undefined && selector.id !== null) return `#${String(selector.id)}`;
  if (withIndex && selector.index !== undefined && selector.index !== null) return `@${String(selector.index)}`;
  return undefined;
}

function propertyText(property: unknown): string | undefined {
  if (!isRecord(property)) return undefined;
  const path = Array.isArray(property.matchNamePath) ? property.matchNamePath : undefined;
  const last = path && path.length ? path[path.length - 1] : undefined;
  const name = (typeof last === 'string' ? last : undefined) ?? nonEmptyText(property.matchName);
  return name?.replace(/^ADBE /, '');
}

const plain = (value: unknown) => (typeof value === 'string' && value !== '' ? value : typeof value === 'number' ? String(value) : undefined);

export function argumentsTargetText(args: JsonRecord): string {
  const target = isRecord(args.target) ? args.target : {};
  const comp = selectorText(target.comp, false) ?? plain(args.compName) ?? plain(args.comp);
  const layer = selectorText(target.layer, true) ?? plain(args.layerName) ?? plain(args.layer);
  const property = propertyText(target.property) ?? plain(args.propertyName) ?? plain(args.property);
  return [comp, layer, property].filter((part): part is string => !!part).join(' › ');
}

const ID_SEGMENT = /^[#@]\d+$/;

export function rowTargetText(call: ToolCallRecord): string {
  const raw = nonEmptyText(call.call.target) ?? argumentsTargetText(argsOf(call));
  return raw
    .split(' › ')
    .filter((segment) => !ID_SEGMENT.test(segment.trim()))
    .join(' › ');
}
