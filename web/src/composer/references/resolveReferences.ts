// Reads every reference of a turn again through the Kiv Runtime, within one 2,000 ms
// budget, so the agent gets fresh values or a clear stale mark. Never fails as a whole:
// every failure becomes a stale entry whose summary says why.
import { normaliseReference, type NormalisedReference, type ReferenceRead } from '../../engine/references';
import { isObject, type JsonObject } from '../../stores/values';
import { RuntimeReadError, runtimeRead } from '../../engine/runtimeRead';

export const RESOLVE_BUDGET_MS = 2000;
const CHUNK = 100;
const TIMEOUT_CAUSE = `REFERENCE_RESOLVE_TIMEOUT: reference context exceeded ${RESOLVE_BUDGET_MS}ms`;
const INVALID_CAUSE = 'INVALID_REFERENCE_RESULT: missing or malformed reference read';
const UNREAD = 'REFERENCE_READ_UNAVAILABLE: values were not read.';
const SUMMARY_LIMIT = 200;

interface Read {
  valid: boolean;
  ok: boolean;
  stale: boolean;
  summary: string;
  ids: unknown;
}

class Budget {
  private readonly deadline = Date.now() + RESOLVE_BUDGET_MS;
  constructor(
    private readonly serverRoot: string,
    private readonly runId: string,
  ) {}

  // One runtime read with the time left; abandoned when the budget ends.
  async read(toolName: string, args: JsonObject): Promise<unknown> {
    const left = this.deadline - Date.now();
    if (left <= 0) throw new Error(TIMEOUT_CAUSE);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const expired = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error(TIMEOUT_CAUSE)), left);
    });
    const reading = runtimeRead(toolName, args, {
      serverRoot: this.serverRoot,
      localRunId: this.runId,
      timeoutSeconds: Math.max(1, left / 1000),
    });
    try {
      return await Promise.race([reading, expired]);
    } finally {
      clearTimeout(timer);
    }
  }
}

function failureCause(error: unknown): string {
  if (error instanceof RuntimeReadError) return `${error.code ?? 'REFERENCE_READ_FAILED'}: ${error.message}`;
  if (error instanceof Error && error.message === TIMEOUT_CAUSE) return TIMEOUT_CAUSE;
  return 'REFERENCE_READ_FAILED: Runtime call failed';
}

const unavailable = (cause: string): Read => ({ valid: false, ok: false, stale: true, summary: `REFERENCE_READ_UNAVAILABLE: ${cause}`, ids: undefined });

function readOf(entry: unknown, ref: NormalisedReference): Read {
  if (
    !isObject(entry) ||
    !isObject(entry.ref) ||
    entry.ref.id !== ref.id ||
    entry.ref.kind !== ref.kind ||
    typeof entry.ok !== 'boolean' ||
    typeof entry.summary !== 'string' ||
    !isObject(entry.ids)
  ) {
    return unavailable(INVALID_CAUSE);
  }
  return { valid: true, ok: entry.ok, stale: entry.stale === true, summary: entry.summary, ids: entry.ids };
}

async function readChunk(budget: Budget, refs: NormalisedReference[]): Promise<Read[]> {
  try {
    const data = await budget.read('kiv_reference_resolve', { refs });
    const answers = isObject(data) && Array.isArray(data.references) ? data.references : [];
    return refs.map((ref, index) => readOf(answers[index], ref));
  } catch (error) {
    const cause = failureCause(error);
    return refs.map(() => unavailable(cause));
  }
}

const positiveInteger = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) > 0;
const nameOf = (selector: unknown): string | undefined =>
  isObject(selector) && typeof selector.name === 'string' && selector.name.trim() !== '' ? selector.name : undefined;

class LookupFailed extends Error {}

function foundItemId(data: unknown): number {
  const item = isObject(data) && isObject(data.item) ? data.item : {};
  const id = isObject(data) ? (item.id ?? data.itemId ?? data.id) : undefined;
  if (!isObject(data) || data.existed !== true || !positiveInteger(id)) throw new LookupFailed('REFERENCE_LOOKUP_FAILED: item not found');
  return id;
}

function foundLayer(data: unknown): { comp: number; layer: number } {
  const matches = isObject(data) && Array.isArray(data.matches) ? data.matches : [];
  if (!isObject(data) || data.ambiguous === true || matches.length !== 1 || !isObject(matches[0])) {
    throw new LookupFailed('REFERENCE_LOOKUP_FAILED: no single layer of that name');
  }
  const match = matches[0];
  const layer = match.layerId ?? (isObject(match.layer) ? match.layer.id : match.id);
  const comp = match.compId ?? (isObject(match.comp) ? match.comp.id : undefined);
  if (!positiveInteger(layer) || !positiveInteger(comp)) throw new LookupFailed('REFERENCE_LOOKUP_FAILED: layer without ids');
  return { comp, layer };
}

// The reference's target found again by name, or undefined when it has no name to look for.
async function retargeted(budget: Budget, ref: NormalisedReference, record: JsonObject): Promise<unknown> {
  const target: JsonObject = isObject(ref.target) ? ref.target : {};
  if (ref.kind === 'footage') {
    const name = nameOf(target.item) ?? (typeof record.label === 'string' ? record.label : undefined);
    if (!name) return undefined;
    const id = foundItemId(await budget.read('find_project_item', { item: { name }, type: 'footage' }));
    return { ...target, item: { id } };
  }
  if (target.layer !== undefined) {
    const name = nameOf(target.layer) ?? (typeof record.layerName === 'string' && record.layerName !== '' ? record.layerName : undefined);
    if (!name) return undefined;
    const found = foundLayer(await budget.read('find_layer', { target: { comp: target.comp }, name, matchMode: 'exact' }));
    return { ...target, comp: { id: found.comp }, layer: { id: found.layer } };
  }
  const name = nameOf(target.comp) ?? (typeof record.compName === 'string' && record.compName !== '' ? record.compName : undefined);
  if (!name) return undefined;
  const id = foundItemId(await budget.read('find_project_item', { item: { name }, type: 'composition' }));
  return { ...target, comp: { id } };
}

interface Retry {
  read?: Read;
  prefix?: string;
}

async function retry(budget: Budget, ref: NormalisedReference, record: JsonObject): Promise<Retry> {
  let target: unknown;
  try {
    target = await retargeted(budget, ref, record);
  } catch (error) {
    return { prefix: `${error instanceof LookupFailed ? error.message : failureCause(error)}; ` };
  }
  if (target === undefined) return {};
  const [read] = await readChunk(budget, [{ ...ref, target }]);
  return { read };
}

const clean = (summary: string) => summary.replace(/[\r\n\t]/g, ' ').slice(0, SUMMARY_LIMIT);

function merged(ref: NormalisedReference, read: Read, again: Retry | undefined): ReferenceRead {
  if (read.valid && read.ok) return { ref, ok: true, stale: false, status: 'fresh', summary: read.summary, ids: read.ids };
  if (again?.read?.valid && again.read.ok) {
    return { ref, ok: true, stale: false, status: 're-resolved', summary: again.read.summary, ids: again.read.ids };
  }
  const summary = again?.read?.summary ?? `${again?.prefix ?? ''}${read.summary || UNREAD}`;
  return { ref, ok: false, stale: true, status: 'stale', summary: clean(summary), ids: ref.target };
}

export async function resolveReferences(references: readonly unknown[], serverRoot: string, runId: string): Promise<ReferenceRead[]> {
  const refs = references.map(normaliseReference);
  if (refs.length === 0) return [];
  const budget = new Budget(serverRoot, runId);
  const reads: Read[] = [];
  for (let start = 0; start < refs.length; start += CHUNK) {
    reads.push(...(await readChunk(budget, refs.slice(start, start + CHUNK))));
  }
  const retries = await Promise.all(
    reads.map((read, index) =>
      read.valid && !read.ok && read.stale ? retry(budget, refs[index], isObject(references[index]) ? references[index] : {}) : undefined,
    ),
  );
  return refs.map((ref, index) => merged(ref, reads[index], retries[index]));
}
