// References sent with a user message: whether their chip can open the target, and opening
// the comp (and selecting the layer) in After Effects.
import { callCommand, hasDesktopHost } from '../bridge/bridge';

export interface SentReference {
  id?: string;
  displayText?: string;
  label?: string;
  ok?: boolean;
  implicit?: boolean;
  ids?: Record<string, unknown>;
  ref?: { id?: string; kind?: string; implicit?: boolean; target?: unknown };
  [other: string]: unknown;
}

const OPEN_TIMEOUT_SECONDS = 8;

const isObject = (value: unknown): value is Record<string, unknown> => !!value && typeof value === 'object' && !Array.isArray(value);

export function canOpenSentReference(reference: SentReference): boolean {
  return reference.ok === true && isObject(reference.ids) && isObject(reference.ids.comp);
}

async function runtimeRead(command: string, toolName: string, args: Record<string, unknown>, serverRoot: string) {
  const request: Record<string, unknown> = { toolName, arguments: args, timeoutSeconds: OPEN_TIMEOUT_SECONDS };
  if (serverRoot) request.serverRoot = serverRoot;
  const answer = await callCommand<unknown>(command, { request });
  let value: unknown = answer;
  while (isObject(value) && isObject(value.result)) value = value.result;
  if (!isObject(value) || value.ok !== true || value.error) throw new Error(`${toolName} failed`);
  return value.data;
}

// Resolves the reference again, then opens its comp and selects its layer. Throws on any
// failure; the chip then stays disabled.
export async function openSentReference(reference: SentReference, serverRoot: string): Promise<void> {
  if (!hasDesktopHost() || !canOpenSentReference(reference) || !reference.ref) throw new Error('reference cannot be opened');
  const ids = reference.ids as Record<string, unknown>;
  const data = await runtimeRead('ae_reference_resolve', 'kiv_reference_resolve', { refs: [{ ...reference.ref, target: ids }] }, serverRoot);
  const first = isObject(data) && Array.isArray(data.references) ? data.references[0] : undefined;
  if (!isObject(first) || first.ok !== true) throw new Error('reference is stale');
  await runtimeRead('execute_mcp_agent_tool', 'open_comp', { target: { comp: ids.comp } }, serverRoot);
  if (isObject(ids.layer)) {
    await runtimeRead('execute_mcp_agent_tool', 'select_layers', { target: { comp: ids.comp }, layers: [ids.layer], mode: 'replace' }, serverRoot);
  }
}
