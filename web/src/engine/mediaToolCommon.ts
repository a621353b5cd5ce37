// What the three media tools share: the settings a dispatch hands them, the media
// commands (no answer without the desktop host), client job ids, sizes, abortable waits and
// the provider-capacity failure told to the agent.
import { hasDesktopHost } from '../bridge/bridge';
import { command, type CommandAnswer, type CommandArgsOf } from '../bridge/command';
import type { MediaCommands } from '../bridge/commands/media';
import { toBackendError } from '../bridge/backendError';
import type { BackendCommandConfig } from '../bridge/authSource';
import type { ConversationEvent } from './conversationEvents';
import { isProviderCapacityFailure, PROVIDER_CAPACITY_CODE, providerCapacityFailure } from './providerCapacity';
import type { ToolFailure } from './toolResults';

export interface MediaToolCall {
  id: string;
  arguments: Record<string, unknown>;
}

export interface MediaToolSettings {
  backendConfig?: BackendCommandConfig;
  localRunId?: string;
  signal?: AbortSignal;
  onUiEvent?: (event: ConversationEvent) => void;
  resolveProjectFolder?: () => Promise<string | undefined>;
  aeProjectDirectory?: string;
}

export const IMAGE_SIZES = ['square', 'landscape_4_3', 'landscape_16_9', 'portrait_4_3', 'portrait_16_9'] as const;

// A media command's answer; nothing without the desktop host or when the core answered null.
export async function mediaCommand<Name extends keyof MediaCommands>(
  cmd: Name,
  args: CommandArgsOf<Name>,
): Promise<NonNullable<CommandAnswer<Name>> | undefined> {
  if (!hasDesktopHost()) return undefined;
  const answer = await command(cmd, args);
  return answer ?? undefined;
}

export async function projectFolder(settings: MediaToolSettings): Promise<string | undefined> {
  if (settings.resolveProjectFolder) return (await settings.resolveProjectFolder()) ?? settings.aeProjectDirectory;
  return settings.aeProjectDirectory;
}

function idPart(value: string): string {
  return value.replace(/[^A-Za-z0-9_-]/g, '');
}

// "<run>:<call>": the run id's first 12 and the call id's last 40 safe characters.
export function clientJobId(localRunId: string | undefined, callId: string): string {
  return `${idPart(localRunId || 'run').slice(0, 12)}:${idPart(callId).slice(-40)}`.slice(0, 64);
}

export function requestedSize(value: unknown): unknown {
  if (typeof value === 'string' && (IMAGE_SIZES as readonly string[]).includes(value)) return value;
  if (typeof value === 'object' && value !== null && !Array.isArray(value)) return value;
  return undefined;
}

export function abortFailure(): Error {
  const error = new Error('The tool call was aborted.');
  error.name = 'AbortError';
  return error;
}

export function isAborted(error: unknown, signal: AbortSignal | undefined): boolean {
  return signal?.aborted === true || (error instanceof Error && error.name === 'AbortError');
}

// Waits `ms`, or rejects at once when the signal aborts.
export function waitUnlessAborted(ms: number, signal: AbortSignal | undefined): Promise<void> {
  if (signal?.aborted) return Promise.reject(abortFailure());
  return new Promise((resolve, reject) => {
    const stop = () => {
      clearTimeout(timer);
      reject(abortFailure());
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', stop);
      resolve();
    }, ms);
    signal?.addEventListener('abort', stop, { once: true });
  });
}

export function capacityFailureFor(toolName: string): ToolFailure {
  return {
    code: PROVIDER_CAPACITY_CODE,
    message: providerCapacityFailure().message,
    hint: `Wait until provider capacity returns, then call ${toolName} again; do not retry immediately.`,
  };
}

// True for a failure whose backend code or HTTP status says the provider has no capacity.
export function isCapacityError(error: unknown): boolean {
  const backend = toBackendError(error);
  return backend !== undefined && isProviderCapacityFailure(backend.code, backend.status);
}

export function nonBlankText(value: unknown): string | undefined {
  return typeof value === 'string' && value.trim() !== '' ? value : undefined;
}
