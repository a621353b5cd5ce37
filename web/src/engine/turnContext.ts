// The turn's context as the harness asks for it while a run is active, and the steering
// text of a queued message sent into a running turn.
import { command } from '../bridge/command';
import type { SkillToken } from '../stores/composerDraft';
import { isObject, type JsonObject } from '../stores/values';
import { attachmentPort } from './enginePorts';
import { normaliseReference, referencePort, type NormalisedReference, type ReferenceRead } from './references';
import { buildTurnContext, steerText, type TurnContextStatus } from './turnPrompt';

export const RUNTIME_STATUS_LIMIT_MS = 10_000;
export const REFERENCE_READS_WINDOW_MS = 2000;
export const AE_STATUS_TIMED_OUT = 'AE project status timed out';

export interface ContextAnswer {
  context: string;
  activePlan?: unknown;
  references: NormalisedReference[];
  snapshot: { reads: ReferenceRead[]; retries: { id: string; matches: ReferenceRead[] }[] };
}

// Fails with `message` when `work` has not settled within `ms`.
export function withTimeLimit<T>(work: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(message)), ms);
    work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

// `get_kiv_runtime_status`, given up after 10 s.
export function readRuntimeStatus(): Promise<unknown> {
  return withTimeLimit(command('get_kiv_runtime_status'), RUNTIME_STATUS_LIMIT_MS, AE_STATUS_TIMED_OUT);
}

function contextStatus(status: unknown): { facts: TurnContextStatus; projectPath: string | null } {
  const reply: JsonObject = isObject(status) ? status : {};
  if (reply.panelConnected !== true) return { facts: { aeConnection: 'disconnected' }, projectPath: null };
  const project: JsonObject = isObject(reply.project) ? reply.project : {};
  return {
    facts: {
      aeConnection: 'connected',
      aeVersion: typeof reply.aeVersion === 'string' ? reply.aeVersion : undefined,
      projectName: typeof project.projectName === 'string' ? project.projectName : undefined,
      isSaved: typeof project.isSaved === 'boolean' ? project.isSaved : undefined,
    },
    projectPath: typeof project.projectPath === 'string' ? project.projectPath : null,
  };
}

function withLabels(reads: readonly ReferenceRead[], references: readonly unknown[]): ReferenceRead[] {
  return reads.map((read, index) => {
    const record = isObject(references[index]) ? (references[index] as JsonObject) : {};
    return { ...read, label: record.label as string | undefined, displayText: record.displayText as string | undefined };
  });
}

const targetKey = (ref: NormalisedReference) => JSON.stringify([ref.kind, ref.target]);

export interface ContextRequest {
  runId: string;
  references: readonly unknown[];
  attachmentCount: number;
  serverRoot: string;
  // The page's plan, only when the page runs the tools.
  plan?: unknown;
  // The reads of the turn's references, when they came within 2 s of the request.
  onReads?: (reads: ReferenceRead[]) => void;
  now?: () => number;
}

export async function answerTurnContext(request: ContextRequest): Promise<ContextAnswer> {
  const now = request.now ?? Date.now;
  const began = now();
  const [live, status] = await Promise.all([referencePort().refreshLiveContext().catch(() => []), readRuntimeStatus()]);
  const { facts, projectPath } = contextStatus(status);
  const paths = await command('ensure_project_dirs', { aepPath: projectPath });
  const sent = request.references.map(normaliseReference);
  const sentKeys = new Set(sent.map(targetKey));
  const unpinned = live.filter((reference) => !sentKeys.has(targetKey(normaliseReference(reference))));
  const all = [...request.references, ...unpinned];
  const reads = await referencePort().resolveReferences(all, request.serverRoot, request.runId);
  if (now() - began < REFERENCE_READS_WINDOW_MS) request.onReads?.(withLabels(reads, all));
  const references = [
    ...sent,
    ...unpinned.map((reference): NormalisedReference => ({ ...normaliseReference(reference), implicit: true })),
  ];
  const answer: ContextAnswer = {
    context: buildTurnContext(facts, paths, request.attachmentCount, request.plan, [], []),
    references,
    snapshot: {
      reads: reads.filter((read) => read.status !== 're-resolved'),
      retries: reads.filter((read) => read.status === 're-resolved').map((read) => ({ id: read.ref.id, matches: [read] })),
    },
  };
  if (request.plan !== undefined) answer.activePlan = request.plan;
  return answer;
}

export interface QueuedSteer {
  draft: string;
  attachments: readonly unknown[];
  selectedReferences: readonly unknown[];
  selectedSkills: readonly SkillToken[];
}

export interface SteerText {
  text: string;
  attachments: unknown[];
  references: ReferenceRead[];
}

export async function buildSteerText(message: QueuedSteer, runId: string, serverRoot = ''): Promise<SteerText> {
  const attachments = await attachmentPort().prepareAttachments(message.attachments);
  const reads = message.selectedReferences.length > 0
    ? await referencePort().resolveReferences(message.selectedReferences, serverRoot, runId)
    : [];
  return {
    text: steerText(message.draft, message.selectedSkills, message.selectedReferences, reads),
    attachments,
    references: withLabels(reads, message.selectedReferences),
  };
}

// The text injected into the running turn: the steering text and the attached content.
export function injectedText(steer: string, attachmentContext: string): string {
  return [steer, attachmentContext].filter((part) => part !== '').join('\n\n');
}
