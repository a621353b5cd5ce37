// The identity of a tool call for recovery: the tool name and the canonical JSON of the
// arguments that name its target, so a later successful call on the same target marks an
// earlier failure as recovered.
import { bareToolName } from './toolNames';
import { isRecord, type ToolCallRecord } from './toolCallRecord';

const TARGET_KEYS = [
  'target', 'comp', 'compName', 'layer', 'layerName', 'layerIndex', 'property', 'propertyName', 'propertyMatchName',
  'propertySegments', 'item', 'effectIndex',
];

export function canonicalJson(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(',')}]`;
  if (isRecord(value)) {
    return `{${Object.keys(value)
      .sort()
      .filter((key) => value[key] !== undefined)
      .map((key) => `${JSON.stringify(key)}:${canonicalJson(value[key])}`)
      .join(',')}}`;
  }
  return JSON.stringify(value) ?? 'null';
}

function argumentSubset(name: string, args: Record<string, unknown>): Record<string, unknown> {
  const keys = name.startsWith('create_') ? [...TARGET_KEYS, 'name'] : TARGET_KEYS;
  const subset: Record<string, unknown> = {};
  for (const key of keys) if (key in args) subset[key] = args[key];
  return Object.keys(subset).length ? subset : args;
}

export function identityOf(name: string, args: unknown, target?: string): string {
  if (bareToolName(name) === 'batch_ops' && isRecord(args) && Array.isArray(args.ops)) {
    const ops = args.ops.map((op) => (isRecord(op) && typeof op.tool === 'string' ? identityOf(op.tool, op.args) : op));
    return `${name}:${canonicalJson(ops)}`;
  }
  if (!isRecord(args)) return `${name}:${canonicalJson(args ?? target ?? null)}`;
  return `${name}:${canonicalJson(argumentSubset(name, args))}`;
}

export function toolIdentityKey(call: ToolCallRecord): string {
  return identityOf(call.call.name, call.call.arguments, call.call.target);
}
