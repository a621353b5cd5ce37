// What a harness turn is given and what it answers.
import type { JsonObject } from '../stores/values';
import type { ConversationEvent } from './conversationEvents';
import type { DispatchOptions, ToolRegistry } from './enginePorts';
import type { ToolExecution, TurnServices } from './liveSessions';
import type { PlanController } from './planController';
import type { TurnPerfLog } from './turnPerf';
import type { StartupFacts } from './turnStartup';

export interface HarnessTurnConfig {
  imageReuseEnabled?: boolean;
  deliveryChecks?: string;
  toolExecution: ToolExecution;
  installationId: string;
  toolCatalog?: unknown[];
  initialPlan?: unknown;
  sessionId: string;
  autoTitle?: boolean;
  profileHeader?: string;
  resume?: string;
  model: string;
  serverUrl: string;
  sessionToken: string;
  accountId?: string;
  budget?: unknown;
  [other: string]: unknown;
}

export interface TurnDispatch extends DispatchOptions {
  registry?: ToolRegistry;
  serverRoot?: string;
  planController?: PlanController;
  projectFolder?: () => Promise<string | undefined>;
}

export interface HarnessTurnInput {
  // The registries and sign-in session the turn works on.
  services: TurnServices;
  config: HarnessTurnConfig;
  runId: string;
  prompt: string;
  images: unknown[];
  videoAttached: boolean;
  startup?: StartupFacts;
  perf: TurnPerfLog;
  signal: AbortSignal;
  dispatch: TurnDispatch;
  prepareTurnContext?: () => Promise<unknown>;
  onUiEvent?: (event: ConversationEvent) => void;
  onNotificationEvent?: (event: ConversationEvent, runId: string) => void;
  onBackgroundEvent?: (event: ConversationEvent) => void;
  onHostState?: (state: JsonObject) => void;
  onSessionId?: (sdkSessionId: string) => void;
}

export interface HarnessTurnResult {
  events: ConversationEvent[];
  responseStatus: 'completed';
}
