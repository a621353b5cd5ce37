// The calls the page does not run itself: After Effects tools go to the Kiv Runtime, the
// desktop's core tools to the core. Each answer is normalised into one outcome.
import { hasDesktopHost } from '../../bridge/bridge';
import { command } from '../../bridge/command';
import { isObject, type JsonObject } from '../../stores/values';
import { normalizeToolResult, toolFailed, toolOutcome, type ToolOutcome, type ToolResult } from '../toolResults';

export interface ForwardSettings {
  serverRoot?: string;
  timeoutSeconds?: number;
  localRunId?: string;
  responseId?: string;
  projectFolder?: string;
}

export interface ForwardedCall {
  id: string;
  name: string;
  arguments: JsonObject;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

function idempotencyKey(settings: ForwardSettings, id: string): string | undefined {
  return settings.responseId ? `${settings.responseId}:${id}` : undefined;
}

export async function runRuntimeTool(call: ForwardedCall, settings: ForwardSettings): Promise<ToolOutcome> {
  const fail = (message: string, hint: string) => toolFailed(call.id, call.name, { code: 'RUNTIME_UNAVAILABLE', message, hint });
  const unavailable = () =>
    fail(
      'Kiv App is not running inside the desktop runtime, so AE tool execution is unavailable.',
      'Open Kiv Desktop, check the After Effects Kiv panel connection, then call check_ae_connection({}).',
    );
  if (!hasDesktopHost()) return unavailable();
  const request = {
    toolUseId: call.id,
    serverRoot: settings.serverRoot || undefined,
    toolName: call.name,
    arguments: call.arguments,
    timeoutSeconds: settings.timeoutSeconds,
    localRunId: settings.localRunId,
    idempotencyKey: idempotencyKey(settings, call.id),
  };
  let answer: unknown;
  try {
    answer = await command(call.name === 'kiv_reference_resolve' ? 'ae_reference_resolve' : 'execute_mcp_agent_tool', { request });
  } catch (error) {
    return fail(
      errorText(error),
      'Open the Kiv panel in After Effects, check its connection, then call check_ae_connection({}) in Kiv Desktop before retrying an edit.',
    );
  }
  if (answer === null || answer === undefined) return unavailable();
  return toolOutcome(call.id, normalizeToolResult(call.name, answer));
}

const SKILL_READBACK_SUMMARY = 'The Skill runner finished, but Kiv could not verify its mutation in the exact AE target.';
const READBACK_MISSING = 'Skill execution returned no live AE readback result.';
const READBACK_NOT_OK = 'Skill execution readback did not return explicit ok=true.';
const READBACK_OTHER_COMP = 'Skill live readback did not match the exact composition identity returned by the runner.';

function reportedCompName(result: ToolResult): string | undefined {
  const data = isObject(result.data) ? result.data : {};
  const comp = isObject(data.comp) ? data.comp.name : undefined;
  const name = [comp, data.compName, data.activeCompName, data.selectedCompName].find((value) => typeof value === 'string');
  return name as string | undefined;
}

// A script Skill's success counts only when its live readback names the composition the
// runner was asked to change.
export function verifySkillReadback(result: ToolResult): ToolResult {
  if (!result.ok) return result;
  const evidence = isObject(result.evidence) ? result.evidence : undefined;
  const readbackArguments = isObject(evidence?.readbackArguments) ? evidence.readbackArguments : {};
  const expected = typeof readbackArguments.compName === 'string' && readbackArguments.compName.trim() !== '' ? readbackArguments.compName : undefined;
  let problem: string | undefined;
  let normalized: ToolResult | undefined;
  let actual: string | undefined;
  if (!evidence || typeof evidence.readbackTool !== 'string' || evidence.result === undefined) {
    problem = READBACK_MISSING;
  } else {
    normalized = normalizeToolResult(evidence.readbackTool, evidence.result);
    actual = reportedCompName(normalized);
    if (!normalized.ok) problem = READBACK_NOT_OK;
    else if (expected === undefined || actual !== expected) problem = READBACK_OTHER_COMP;
  }
  if (problem === undefined) {
    return { ...result, evidence: { ...evidence, verified: true, expectedCompName: expected, actualCompName: actual, normalizedResult: normalized } };
  }
  return {
    ...result,
    ok: false,
    summary: SKILL_READBACK_SUMMARY,
    error: {
      code: 'SKILL_READBACK_MISMATCH',
      message: problem,
      hint: 'Read the exact target identity, then rerun or recover without repeating an already-confirmed mutation.',
      classification: 'recoverable',
      details: { received: null, expected: null, candidates: [], issues: [], example: null },
    },
    evidence: { ...(evidence ?? {}), verified: false },
  };
}

export async function runCoreTool(call: ForwardedCall, settings: ForwardSettings): Promise<ToolOutcome> {
  if (!hasDesktopHost()) {
    return toolFailed(call.id, call.name, {
      code: 'RUNTIME_UNAVAILABLE',
      message: 'Kiv App is not running inside the desktop runtime, so Kiv core tool execution is unavailable.',
      hint: 'Open Kiv Desktop and retry the local tool there.',
    });
  }
  const request: JsonObject = {
    toolUseId: call.id,
    toolName: call.name,
    arguments: call.arguments,
    localRunId: settings.localRunId,
    idempotencyKey: idempotencyKey(settings, call.id),
  };
  if (settings.projectFolder) request.context = { aeProjectDirectory: settings.projectFolder };
  let answer: unknown;
  try {
    answer = await command('execute_kiv_core_tool', { request });
  } catch (error) {
    return toolFailed(call.id, call.name, {
      code: 'TOOL_INTERNAL_ERROR',
      message: errorText(error),
      hint: 'Read the current state before retrying the local tool; report the blocker if it persists.',
    });
  }
  if (answer === null || answer === undefined) {
    return toolFailed(call.id, call.name, {
      code: 'RUNTIME_UNAVAILABLE',
      message: 'Kiv App is not running inside the desktop runtime, so Kiv core tool execution is unavailable.',
      hint: 'Open Kiv Desktop and retry the local tool there.',
    });
  }
  const result = normalizeToolResult(call.name, answer);
  return toolOutcome(call.id, call.name === 'kiv_run_skill' ? verifySkillReadback(result) : result);
}
