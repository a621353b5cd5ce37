// The commands the conversation engine sends to the core's harness, run registry and
// profile store for a turn: what each takes and what it answers. Names and argument keys are the core's (its access
// lists name them); an answer the page reads passes its decoder here, so no caller trusts
// the shape of what came back.
import { callCommand } from './bridge';

import type { Decoders } from './commandTypes';
import { asIs, isJson, objects, safeInteger, text, type Json } from './decode';

export type ToolRoute = 'host' | 'webview';

// What the core keeps of a harness session. The lists hold only their objects; members the
// page does not read stay as they came.
export type HarnessSnapshot = Json & {
  sessionId?: string;
  schemaVersion?: unknown;
  status?: string;
  generation?: unknown;
  lastSequence?: number;
  toolExecution?: ToolRoute;
  sdkSessionId?: string;
  lastRunId?: unknown;
  activeTurn?: Json;
  clientConfig: Json;
  uiProjection: Json[];
  controls: Json[];
  clientRequests: Json[];
  pendingQuestions: Json[];
  backgroundAgents: Json[];
};

export function decodeHarnessSnapshot(value: unknown): HarnessSnapshot | undefined {
  if (!isJson(value)) return undefined;
  const snapshot: HarnessSnapshot = {
    ...value,
    clientConfig: isJson(value.clientConfig) ? value.clientConfig : {},
    uiProjection: objects(value.uiProjection),
    controls: objects(value.controls),
    clientRequests: objects(value.clientRequests),
    pendingQuestions: objects(value.pendingQuestions),
    backgroundAgents: objects(value.backgroundAgents),
  };
  const fields = {
    sessionId: text(value.sessionId),
    status: text(value.status),
    lastSequence: safeInteger(value.lastSequence),
    toolExecution: value.toolExecution === 'host' || value.toolExecution === 'webview' ? value.toolExecution : undefined,
    sdkSessionId: text(value.sdkSessionId),
    activeTurn: isJson(value.activeTurn) ? value.activeTurn : undefined,
  };
  for (const [key, field] of Object.entries(fields)) {
    if (field === undefined) delete snapshot[key];
    else snapshot[key] = field;
  }
  return snapshot;
}

// The core's grant of one client request to this page: its epoch orders the answers.
export interface ClientToolClaim {
  requestId: string;
  phase: string;
  claimEpoch: number;
}

export function decodeClaim(value: unknown): ClientToolClaim | undefined {
  if (!isJson(value)) return undefined;
  const requestId = text(value.requestId);
  const phase = text(value.phase);
  const claimEpoch = safeInteger(value.claimEpoch);
  if (requestId === undefined || phase === undefined || claimEpoch === undefined || claimEpoch < 1) return undefined;
  return { requestId, phase, claimEpoch };
}

// A user's profile as the turn's header: its text, empty when the answer holds none.
export function decodeProfileText(value: unknown): string {
  return isJson(value) && typeof value.text === 'string' ? value.text : '';
}

// One claimed request as the answer commands name it.
// The generation is left out when the event that asked carried none.
export type ClaimKey = { sessionId: string; generation?: number; requestId: string; claimEpoch: number };
type Session = { sessionId: string };

// Each command's arguments and answer. An answer the page only awaits is `unknown`.
export type HarnessCommands = {
  harness_warmup: { args: Json; answer: unknown };
  harness_select_session: { args: Session; answer: unknown };
  harness_snapshot: { args: Session; answer: HarnessSnapshot | undefined };
  harness_cancel: { args: Session; answer: unknown };
  harness_close_session: { args: Session; answer: unknown };
  harness_prepare_turn: { args: Session & { sessionToken?: string }; answer: unknown };
  harness_start_session: { args: { config: Json }; answer: unknown };
  harness_send_turn: {
    args: Session & { runId: string; prompt: string; model?: string; images: unknown[]; videoAttached: boolean };
    answer: unknown;
  };
  harness_inject: {
    args: Session & { runId: string; messageId: string; prompt: string; images: unknown[]; videoAttached: boolean };
    answer: unknown;
  };
  harness_answer: { args: Session & { requestId: string; answer: string; generation?: number }; answer: unknown };
  // The request id goes back as the harness sent it.
  harness_tool_result: {
    args: Session & { requestId: unknown; output: unknown; generation?: number; pendingQuestion?: unknown };
    answer: unknown;
  };
  harness_control_result: { args: Session & { generation?: number; controlId: unknown; output: unknown }; answer: unknown };
  harness_claim_client_tool: {
    args: Session & { generation?: number; requestId: string; clientInstanceId: string };
    answer: ClientToolClaim | undefined;
  };
  harness_client_tool_result: { args: ClaimKey & { phase: string; output: unknown }; answer: unknown };
  harness_client_tool_progress: { args: ClaimKey & { event: unknown }; answer: unknown };
  harness_commit_dock: { args: ClaimKey & Json; answer: unknown };
  harness_abandon_client_tool: { args: Session & { generation?: number; requestId: string }; answer: unknown };
  harness_approval_presentation: { args: ClaimKey & { presentation: unknown }; answer: unknown };
  cancel_agent_run: { args: { localRunId: string }; answer: unknown };
  read_user_profile: { args: { accountId: string }; answer: string };
};

export type HarnessCommand = keyof HarnessCommands;
export type HarnessArgs<Name extends HarnessCommand> = HarnessCommands[Name]['args'];
export type HarnessAnswer<Name extends HarnessCommand> = HarnessCommands[Name]['answer'];

export const harnessDecoders: Decoders<HarnessCommands> = {
  harness_warmup: asIs,
  harness_select_session: asIs,
  harness_snapshot: decodeHarnessSnapshot,
  harness_cancel: asIs,
  harness_close_session: asIs,
  harness_prepare_turn: asIs,
  harness_start_session: asIs,
  harness_send_turn: asIs,
  harness_inject: asIs,
  harness_answer: asIs,
  harness_tool_result: asIs,
  harness_control_result: asIs,
  harness_claim_client_tool: decodeClaim,
  harness_client_tool_result: asIs,
  harness_client_tool_progress: asIs,
  harness_commit_dock: asIs,
  harness_abandon_client_tool: asIs,
  harness_approval_presentation: asIs,
  cancel_agent_run: asIs,
  read_user_profile: decodeProfileText,
};

// Sends one harness command and decodes its answer; a failure rejects as `callCommand` does.
export async function harnessCommand<Name extends HarnessCommand>(name: Name, args: HarnessArgs<Name>): Promise<HarnessAnswer<Name>> {
  const answer = await callCommand(name, args);
  return harnessDecoders[name](answer) as HarnessAnswer<Name>;
}
