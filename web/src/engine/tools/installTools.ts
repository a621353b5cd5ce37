// Fills the engine's tool port with the desktop catalogue and dispatcher, and gives the
// settings' Advanced tab the catalogue's names to list as the page's own tools.
import { installLocalAgentTools } from './localAgentTools';
import { isObject } from '../../stores/values';
import type { ConversationEvent } from '../conversationEvents';
import { installToolPort, type DispatchOptions, type DispatchOutcome, type ToolCall } from '../enginePorts';
import type { PlanController } from '../planController';
import { coreToolNames, desktopToolCatalogue } from './catalogue';
import { dispatchToolCall } from './dispatcher';
import type { RecordedToolCall } from './dockRules';
import { declareTools, harnessToolDefinitions } from './registry';

export async function dispatchEngineToolCall(call: ToolCall, options: DispatchOptions): Promise<DispatchOutcome> {
  const event = { type: 'tool_call.created', payload: { toolCallId: call.toolCallId, toolName: call.toolName, arguments: call.arguments } };
  const sink = options.sink;
  const result = await dispatchToolCall(event, {
    toolRegistry: options.registry,
    planController: options.planController as PlanController | undefined,
    localRunId: options.localRunId,
    responseId: options.responseId,
    serverRoot: options.serverRoot,
    timeoutSeconds: typeof options.timeoutSeconds === 'number' ? options.timeoutSeconds : undefined,
    backendConfig: options.backendConfig,
    resolveProjectFolder: options.projectFolder,
    toolHistory: () => (options.toolHistory?.() ?? []) as RecordedToolCall[],
    signal: options.signal,
    onUiEvent: sink ? (item: ConversationEvent) => sink(item) : undefined,
    commitDock: options.commitDock ? (request) => options.commitDock!({ ...request }) : undefined,
    accountId: options.accountId,
  });
  if (!result) return {};
  const asked = result.userInputEvent?.data;
  if (isObject(asked)) return { requestUserInput: asked };
  return { output: result.request?.output };
}

export function installDesktopTools(): void {
  installToolPort({ declareTools, dispatchToolCall: dispatchEngineToolCall, harnessToolDefinitions, coreToolNames });
  installLocalAgentTools(() => desktopToolCatalogue().map(({ name, displayName }) => ({ name, displayName })));
}
