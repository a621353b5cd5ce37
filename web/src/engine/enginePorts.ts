// The seams through which the conversation engine reaches work that other areas of the
// page own: the desktop tool catalogue and dispatcher, attachment preparation and video
// upload, memory synchronisation, the composer's queue and restore, and reference SVG
// rasterising. Each area installs its part at start-up; until then the defaults are inert
// (nothing to do) or answer "not implemented".
import type { BackendCommandConfig } from '../bridge/authSource';
import type { ComposerDraft } from '../stores/composerDraft';
import type { WorkspaceSettings } from '../stores/settings';
import type { JsonObject } from '../stores/values';

export const NOT_IMPLEMENTED_DISPATCH = 'not implemented: dispatchToolCall';
export const NOT_IMPLEMENTED_RASTERIZE = 'not implemented: rasterizeReferenceSvg';

// The tools of a turn: what is offered to the agent and what the page can run. The
// registry's `localTools` say what each tool touches (e.g. `changesProject`).
export interface ToolRegistry {
  localTools?: JsonObject[];
  [other: string]: unknown;
}

// Every tool description offered (`allTools`) and the registry built from them.
export interface DeclaredTools {
  registry?: ToolRegistry;
  allTools: JsonObject[];
  diagnostics?: JsonObject;
}

export interface ToolCall {
  toolCallId: string;
  toolName: string;
  arguments: unknown;
}

export interface DispatchOptions {
  registry?: unknown;
  backendConfig?: BackendCommandConfig;
  localRunId?: string;
  responseId?: string;
  signal?: AbortSignal;
  serverRoot?: string;
  // The tool-call records of the turn so far, read when a tool needs them.
  toolHistory?: () => unknown[];
  projectFolder?: () => Promise<string | undefined>;
  accountId?: () => string | undefined;
  planController?: unknown;
  sink?: (event: JsonObject) => void;
  progress?: (event: JsonObject) => void;
  commitDock?: (request: JsonObject) => Promise<unknown>;
  [other: string]: unknown;
}

export interface DispatchOutcome {
  output?: unknown;
  // The question a `request_user_input` call asks, answered by the user instead of a tool.
  requestUserInput?: JsonObject;
  [other: string]: unknown;
}

export interface ToolPort {
  declareTools(settings: WorkspaceSettings): Promise<DeclaredTools>;
  dispatchToolCall(call: ToolCall, options: DispatchOptions): Promise<DispatchOutcome>;
  // The registry's tool definitions as the harness start configuration carries them.
  harnessToolDefinitions(registry: ToolRegistry | undefined): unknown[];
  coreToolNames(): string[];
}

export interface AttachmentPort {
  prepareAttachments(attachments: readonly unknown[]): Promise<unknown[]>;
  // Starts the background upload of videos attached to a user message.
  startVideoUploads(conversationId: string, attachments: readonly unknown[]): void;
}

export interface ComposerPort {
  // Sends the next queued message of a conversation once its run is over.
  drainQueue(conversationId: string): void;
  // Gives a draft back to the composer (after a sign-in or credits failure).
  restoreComposer(draft: ComposerDraft): void;
  // Queues a message first in a conversation's queue.
  queueFirst(conversationId: string, text: string): void;
  // Records a message accepted into a running turn as a steer message.
  addSteerMessage(conversationId: string, text: string, messageId: string): void;
}

export interface MemoryPort {
  syncMemory(): Promise<void>;
}

export interface RasterPort {
  rasterizeReferenceSvg(bytes: Uint8Array): Promise<Uint8Array>;
}

const inertTools: ToolPort = {
  declareTools: async () => ({ allTools: [] }),
  dispatchToolCall: async () => {
    throw new Error(NOT_IMPLEMENTED_DISPATCH);
  },
  harnessToolDefinitions: () => [],
  coreToolNames: () => [],
};

const inertAttachments: AttachmentPort = {
  prepareAttachments: async (attachments) => [...attachments],
  startVideoUploads: () => {},
};

const inertComposer: ComposerPort = {
  drainQueue: () => {},
  restoreComposer: () => {},
  queueFirst: () => {},
  addSteerMessage: () => {},
};

const inertMemory: MemoryPort = { syncMemory: async () => {} };

const inertRaster: RasterPort = {
  rasterizeReferenceSvg: async () => {
    throw new Error(NOT_IMPLEMENTED_RASTERIZE);
  },
};

let tools = inertTools;
let attachments = inertAttachments;
let composer = inertComposer;
let memory = inertMemory;
let raster = inertRaster;

export const toolPort = () => tools;
export const attachmentPort = () => attachments;
export const composerPort = () => composer;
export const memoryPort = () => memory;
export const rasterPort = () => raster;

export function installToolPort(next: Partial<ToolPort> | null): void {
  tools = { ...inertTools, ...next };
}
export function installAttachmentPort(next: Partial<AttachmentPort> | null): void {
  attachments = { ...inertAttachments, ...next };
}
export function installComposerPort(next: Partial<ComposerPort> | null): void {
  composer = { ...inertComposer, ...next };
}
export function installMemoryPort(next: Partial<MemoryPort> | null): void {
  memory = { ...inertMemory, ...next };
}
export function installRasterPort(next: Partial<RasterPort> | null): void {
  raster = { ...inertRaster, ...next };
}
