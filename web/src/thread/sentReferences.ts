// References sent with a user message: whether their chip can open the target, and opening
// the comp (and selecting the layer) in After Effects.
import { hasDesktopHost } from '../bridge/bridge';
import { isObject } from '../stores/values';
import { runtimeRead } from '../engine/runtimeRead';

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

export function canOpenSentReference(reference: SentReference): boolean {
  return reference.ok === true && isObject(reference.ids) && isObject(reference.ids.comp);
}

// Resolves the reference again, then opens its comp and selects its layer. Throws on any
// failure; the chip then stays disabled.
export async function openSentReference(reference: SentReference, serverRoot: string): Promise<void> {
  if (!hasDesktopHost() || !canOpenSentReference(reference) || !reference.ref) throw new Error('reference cannot be opened');
  const ids = reference.ids as Record<string, unknown>;
  const options = { serverRoot, timeoutSeconds: OPEN_TIMEOUT_SECONDS };
  const data = await runtimeRead('kiv_reference_resolve', { refs: [{ ...reference.ref, target: ids }] }, options);
  const first = isObject(data) && Array.isArray(data.references) ? data.references[0] : undefined;
  if (!isObject(first) || first.ok !== true) throw new Error('reference is stale');
  await runtimeRead('open_comp', { target: { comp: ids.comp } }, options);
  if (isObject(ids.layer)) {
    await runtimeRead('select_layers', { target: { comp: ids.comp }, layers: [ids.layer], mode: 'replace' }, options);
  }
}
