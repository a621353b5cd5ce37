// Serving a tool call the agent addressed to the page: the turn context, craft advice and
// memory have their own commands; every other tool goes through the page's dispatcher.
// The answer is served back unless the turn stopped caring meanwhile.
import { command } from '../bridge/command';
import { harnessCommand } from '../bridge/harnessCommands';
import { BACKGROUND_TOOL_FAILED_TEXT, NOTIFICATION_TOOL_FAILED_TEXT } from '../texts/contractTexts';
import { isObject, type JsonObject } from '../stores/values';
import { toolPort } from './enginePorts';
import { harnessEventToConversationEvents } from './harnessEvents';
import type { HarnessEvent } from './harnessSessions';
import type { HarnessTurn } from './harnessTurn';
import {
  CRAFT_UNAVAILABLE,
  HARNESS_TOOL_CALLBACK_FAILED,
  MEMORY_NOT_SAVED,
  TOOL_DISPATCH_FAILED,
  TURN_CONTEXT_LIMIT_MS,
  TURN_CONTEXT_UNAVAILABLE_ANSWER,
} from './turnAnswers';

interface ToolCall {
  requestId: string;
  toolName: string;
  localRunId: string;
  generation: number | undefined;
  background: boolean;
}

export async function serveToolInvoke(turn: HarnessTurn, event: HarnessEvent): Promise<void> {
  const payload = event.payload;
  if (payload.target !== undefined || (turn.input.signal.aborted && !turn.foregroundFinished)) return;
  const { record } = turn;
  const background = payload.background === true;
  const requestId = String(payload.requestId ?? '');
  const call: ToolCall = {
    requestId,
    toolName: String(payload.toolName ?? ''),
    generation: background ? (record.cursor?.generation ?? event.generation) : event.generation,
    localRunId: background ? `background-${requestId}` : (event.runId ?? turn.currentRun),
    background,
  };
  if (background) record.backgroundCalls.add(call.localRunId);
  const stoppedCaring = () => (background ? !turn.services.sessions.has(turn.sessionId) : turn.gone() || turn.ended());
  try {
    if (call.toolName === 'kiv_hook_context') {
      const context = await turnContextWithin(turn);
      if (context === 'late' || stoppedCaring()) return;
      await turn.served(requestId, context ?? TURN_CONTEXT_UNAVAILABLE_ANSWER, call.generation);
      return;
    }
    const output = await toolOutput(turn, event, call);
    if (!stoppedCaring()) await turn.served(requestId, output, call.generation);
  } catch {
    if (!stoppedCaring()) await reportToolFailure(turn, call);
  } finally {
    record.backgroundCalls.delete(call.localRunId);
    turn.openRequests.delete(requestId);
    turn.activity();
  }
}

function turnContextWithin(turn: HarnessTurn): Promise<unknown> {
  const prepare = turn.input.prepareTurnContext;
  if (!prepare) return Promise.resolve(undefined);
  return Promise.race([
    prepare().catch(() => undefined),
    new Promise<'late'>((resolve) => turn.clock.setTimer(() => resolve('late'), TURN_CONTEXT_LIMIT_MS)),
  ]);
}

async function toolOutput(turn: HarnessTurn, event: HarnessEvent, call: ToolCall): Promise<unknown> {
  const { payload } = event;
  const args = isObject(payload.arguments) ? payload.arguments : {};
  const { config } = turn.input;
  if (call.toolName === 'consult_craft' || call.toolName === 'suggest_craft') {
    return command('execute_craft_tool', { event, context: { ...config, sessionToken: turn.guardedToken() } }).catch(() => CRAFT_UNAVAILABLE);
  }
  if (call.toolName === 'remember') {
    return command('remember_memory', {
      accountId: config.accountId || '__local__',
      text: args.text ?? null,
      scope: args.scope ?? null,
      replaces: args.replaces ?? null,
    }).catch(() => MEMORY_NOT_SAVED);
  }
  // The arguments go to the dispatcher as given: text that is not one JSON object is
  // refused there rather than run as an empty call.
  return dispatchThroughPage(turn, call, payload.arguments);
}

// A failed background call answers the agent; a failed foreground call ends the run.
async function reportToolFailure(turn: HarnessTurn, call: ToolCall): Promise<void> {
  if (call.background) {
    const failure = { ok: false, error: { code: 'HARNESS_TOOL_CALLBACK_FAILED', message: BACKGROUND_TOOL_FAILED_TEXT } };
    await turn.served(call.requestId, failure, call.generation).catch(() => turn.closeSession());
    return;
  }
  turn.failRun();
  if (turn.notificationMode) {
    const payload = { code: 'HARNESS_TOOL_CALLBACK_FAILED', message: NOTIFICATION_TOOL_FAILED_TEXT };
    turn.emitTranslated({ sessionId: turn.sessionId, type: 'error', runId: turn.currentRun, payload });
    turn.closeSession();
  } else {
    turn.completion.reject(new Error(HARNESS_TOOL_CALLBACK_FAILED));
  }
}

async function dispatchThroughPage(turn: HarnessTurn, call: ToolCall, givenArguments: unknown): Promise<unknown> {
  const { dispatch, signal } = turn.input;
  const { requestId, toolName, generation } = call;
  const backendConfig = turn.notificationMode && !turn.notificationUsage ? undefined : { ...turn.backendConfig(), billingTurnId: turn.currentRun };
  let question: JsonObject | undefined;
  const outcome = await toolPort().dispatchToolCall(
    { toolCallId: requestId, toolName, arguments: givenArguments },
    {
      ...dispatch,
      accountId: dispatch.accountId ?? (() => turn.auth.userId()),
      backendConfig,
      registry: turn.liveRegistry,
      localRunId: call.localRunId,
      responseId: turn.currentRun,
      signal: call.background ? undefined : signal,
      sink: (item) => {
        const request = isObject(item.request) ? item.request : undefined;
        if (item.type === 'user_input.requested' && request?.planApproval !== undefined) {
          question = request;
          const pending = { sessionId: turn.sessionId, requestId, generation, output: null, pendingQuestion: request };
          void harnessCommand('harness_tool_result', pending).catch(() => undefined);
        }
        dispatch.sink?.(item);
      },
    },
  );
  applyPlanEvidence(turn, toolName, givenArguments, outcome.output);
  const asked = question ?? outcome.requestUserInput;
  if (toolName === 'request_user_input' && asked) return { requestUserInput: asked };
  return outcome.output ?? TOOL_DISPATCH_FAILED;
}

// A project-changing tool's evidence advances the plan; the plan's updates go to the page.
function applyPlanEvidence(turn: HarnessTurn, toolName: string, givenArguments: unknown, result: unknown): void {
  const { planController, sink } = turn.input.dispatch;
  const entry = turn.liveRegistry?.localTools?.find((tool) => tool.name === toolName);
  const output = isObject(result) ? result : undefined;
  if (planController && entry?.changesProject === true && output?.ok === true && output.evidence !== undefined) {
    const planStepId = isObject(givenArguments) && typeof givenArguments.planStepId === 'string' ? givenArguments.planStepId : undefined;
    planController.applyEvidence({ toolName, planStepId, outcome: output });
  }
  for (const emission of planController?.drainEmissions() ?? []) {
    const planEvent: HarnessEvent = { sessionId: turn.sessionId, type: 'plan.updated', runId: turn.currentRun, payload: { plan: emission.plan, planSource: emission.source } };
    for (const item of harnessEventToConversationEvents(planEvent)) sink?.(item);
  }
}
