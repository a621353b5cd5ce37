// The one shape every tool call the page answers ends in, and how it is built from any
// command answer or failure: an explicit `ok`, a summary, the data and, on failure, an
// error whose code, hint and classification tell the agent how to go on.
import { isObject, type JsonObject } from '../stores/values';
import type { ToolClassification } from './conversationEvents';
import { toolTitle } from './toolTitle';
import { parseBoundedJson } from '../bridge/boundedDepth';

export interface ToolErrorDetails {
  received: unknown;
  expected: unknown;
  candidates: unknown[];
  issues: unknown[];
  example: string | null;
}

export interface ToolError {
  code: string;
  message: string;
  hint: string;
  classification: ToolClassification;
  details: ToolErrorDetails;
}

export type ExecutionOutcome = 'completed' | 'not_started' | 'unknown';

export interface ToolResult {
  ok: boolean;
  toolName: string;
  summary: string;
  data?: unknown;
  error?: ToolError;
  evidence?: unknown;
  execution?: { outcome?: ExecutionOutcome; [other: string]: unknown };
  kivFilesMigration?: unknown;
  argumentsRepaired?: unknown;
  [member: string]: unknown;
}

export interface ToolOutcome {
  toolCallId: string;
  status: 'completed' | 'failed';
  output: ToolResult;
  error?: { title: string; message: string; hint?: string };
}

// What a tool reports when it fails, before normalisation.
export interface ToolFailure {
  code: string;
  message: string;
  hint?: string;
  details?: unknown;
}

export const DEFAULT_ERROR_CODE = 'TOOL_DENIED';
// Appended by the runtime to its error texts for the agent; never part of the error itself.
export const REPLY_LANGUAGE_SENTENCE =
  " Reply in the user's language, including progress notes and error explanations; do not echo English diagnostics verbatim.";
const DEFAULT_ERROR_MESSAGE = '工具调用未完成。';
const DEFAULT_HINT = 'Read the target state, correct the call using error.details, or choose another tool before retrying.';
const HINT_LIMIT = 600;
const EXAMPLE_LIMIT = 300;
const MAX_UNWRAP = 5;
const CLASSIFICATIONS = new Set(['recoverable', 'fatal', 'unknown_outcome']);
const DETAIL_KEYS = new Set(['received', 'expected', 'candidates', 'issues', 'example']);
const FIXED_HINTS: Record<string, string> = {
  INSUFFICIENT_CREDITS: 'Not enough Credits. Tell the user.',
  PLAN_APPROVAL_REQUIRED:
    'This task needs an approved plan before the project is changed. Read the context you need, call update_plan with the steps, and wait for the user to approve the plan.',
};
const INVALID_ARGUMENTS = {
  code: 'INVALID_TOOL_ARGUMENTS',
  message: '工具参数不对。',
  hint: 'Rewrite the arguments using details.issues and details.example, then call the same tool with the corrected fields.',
};
const SCHEMA_MESSAGE = /MCP error -32602|Input validation error/i;

// The title a tool has in outcomes: "local tool" for an empty name.
export function outcomeToolTitle(name: string): string {
  return toolTitle(name, 'local tool');
}

function collapsed(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

function nonBlank(value: unknown): string | undefined {
  return typeof value === 'string' && value.trim() !== '' ? value : undefined;
}

export function normalizeErrorDetails(value: unknown): ToolErrorDetails {
  const given = isObject(value) ? value : {};
  const rest = Object.fromEntries(Object.entries(given).filter(([key]) => !DETAIL_KEYS.has(key)));
  const received = Object.keys(rest).length > 0 ? { ...rest, value: given.received } : (given.received ?? null);
  let example: string | null = null;
  if (given.example !== undefined && given.example !== null) {
    example = (typeof given.example === 'string' ? given.example : (JSON.stringify(given.example) ?? '')).slice(0, EXAMPLE_LIMIT);
  }
  return {
    received,
    expected: given.expected ?? null,
    candidates: Array.isArray(given.candidates) ? given.candidates : [],
    issues: Array.isArray(given.issues) ? given.issues : [],
    example,
  };
}

function parseErrorText(text: string, defaultCode: string): JsonObject {
  const cut = text.indexOf(REPLY_LANGUAGE_SENTENCE);
  const head = cut >= 0 ? text.slice(0, cut) : text;
  try {
    const parsed = parseBoundedJson(head);
    if (isObject(parsed)) return parsed;
  } catch {
    // not JSON: a coded sentence or a plain message
  }
  const coded = /^([A-Z_]{4,}):\s*([\s\S]*)$/.exec(head.trim());
  if (coded) return { code: coded[1], message: coded[2] };
  return { code: defaultCode, message: head };
}

function issuesInMessage(message: string): unknown[] {
  const start = message.indexOf('[');
  const end = message.lastIndexOf(']');
  if (start < 0 || end <= start) return [];
  try {
    const parsed = parseBoundedJson(message.slice(start, end + 1));
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

function schemaIssue(issue: JsonObject): JsonObject {
  const path = Array.isArray(issue.path) ? issue.path.join('.') : typeof issue.path === 'string' ? issue.path : '';
  const kept: JsonObject = { path, code: issue.code, message: issue.message };
  if (issue.expected !== undefined) kept.expected = issue.expected;
  return kept;
}

function schemaFailure(value: JsonObject): ToolError {
  const details = isObject(value.details) ? value.details : {};
  const data = value.data;
  let issues: unknown[] | undefined;
  if (Array.isArray(details.issues)) issues = details.issues;
  else if (isObject(data) && Array.isArray(data.issues)) issues = data.issues;
  else if (Array.isArray(data)) issues = data;
  else issues = issuesInMessage(typeof value.message === 'string' ? value.message : '');
  return {
    ...INVALID_ARGUMENTS,
    classification: 'recoverable',
    details: { ...normalizeErrorDetails(details), issues: issues.filter(isObject).map(schemaIssue) },
  };
}

function errorValue(value: unknown, defaultCode: string): JsonObject {
  if (typeof value === 'string') return parseErrorText(value, defaultCode);
  if (value instanceof Error) {
    const coded = value as Error & { code?: unknown; details?: unknown };
    return typeof coded.code === 'string'
      ? { code: coded.code, message: coded.message, details: coded.details }
      : parseErrorText(value.message, defaultCode);
  }
  return isObject(value) ? value : {};
}

export function normalizeToolError(value: unknown, defaultCode = DEFAULT_ERROR_CODE): ToolError {
  const given = errorValue(value, defaultCode);
  const message = typeof given.message === 'string' ? given.message : '';
  if (given.code === -32602 || SCHEMA_MESSAGE.test(message)) return schemaFailure(given);
  const code = typeof given.code === 'string' && given.code !== '' ? given.code : defaultCode;
  const hint = nonBlank(given.hint) ?? FIXED_HINTS[code] ?? DEFAULT_HINT;
  return {
    code,
    message: collapsed(nonBlank(message) ?? DEFAULT_ERROR_MESSAGE),
    hint: collapsed(hint).slice(0, HINT_LIMIT),
    classification: CLASSIFICATIONS.has(given.classification as string) ? (given.classification as ToolClassification) : 'recoverable',
    details: normalizeErrorDetails(given.details),
  };
}

export function toolSucceeded(callId: string, result: ToolResult): ToolOutcome {
  return { toolCallId: callId, status: 'completed', output: result };
}

function failureWording(name: string): { summary: string; title: string } {
  if (name === 'dock_find_icon') return { summary: '暂时无法查找图标。', title: '查找未完成' };
  if (name.startsWith('dock_')) return { summary: '按钮未能保存。', title: '按钮未保存' };
  if (name === 'generate_3d') return { summary: '立体素材未完成。', title: '生成未完成' };
  const title = outcomeToolTitle(name);
  return { summary: `${title} failed.`, title: `${title} Failed` };
}

export function toolFailed(
  callId: string,
  toolName: string,
  failure: ToolFailure,
  outcome: 'not_started' | 'unknown' = 'not_started',
): ToolOutcome {
  const { summary, title } = failureWording(toolName);
  const classification: ToolClassification =
    outcome === 'unknown' ? 'unknown_outcome' : failure.code === 'UNKNOWN_TOOL' ? 'fatal' : 'recoverable';
  return {
    toolCallId: callId,
    status: 'failed',
    output: {
      ok: false,
      toolName,
      summary,
      data: {},
      error: { ...normalizeToolError(failure), classification },
      execution: { outcome },
    },
    error: { title, message: failure.message, hint: failure.hint },
  };
}

export function toolOutcome(callId: string, result: ToolResult): ToolOutcome {
  if (result.ok) return toolSucceeded(callId, result);
  const title = outcomeToolTitle(result.toolName);
  const error: { title: string; message: string; hint?: string } = {
    title: `${title} Failed`,
    message: nonBlank(result.error?.message)?.trim() ?? nonBlank(result.summary) ?? `${title} failed.`,
  };
  const hint = nonBlank(result.error?.hint);
  if (hint !== undefined) error.hint = hint.trim();
  return { toolCallId: callId, status: 'failed', output: result, error };
}

function unwrap(answer: unknown): unknown {
  let value = answer;
  for (let layer = 0; layer < MAX_UNWRAP; layer += 1) {
    if (!isObject(value) || !isObject(value.result)) break;
    const inner = value.result;
    const marked = (object: JsonObject) => 'ok' in object || 'toolName' in object || 'status' in object;
    if (!marked(value) && !marked(inner)) break;
    value = inner;
  }
  return value;
}

export function normalizeToolResult(toolName: string, answer: unknown): ToolResult {
  const outer = isObject(answer) ? answer : {};
  const unwrapped = unwrap(answer);
  const inner = isObject(unwrapped) ? unwrapped : {};
  const ok = typeof inner.ok === 'boolean' ? inner.ok : typeof outer.ok === 'boolean' ? outer.ok : undefined;
  const givenError = inner.error ?? outer.error;
  const title = toolTitle(toolName, 'Local Tool');
  let error: ToolError | undefined;
  if (givenError !== undefined && givenError !== null) {
    error = normalizeToolError(givenError);
  } else if (ok === undefined) {
    error = {
      code: 'INVALID_TOOL_RESULT',
      message: `${title} returned no explicit ok status. Kiv refused to treat the ambiguous result as success.`,
      hint: 'Inspect the tool contract or retry with a structured tool that returns ok=true or ok=false.',
      classification: 'fatal',
      details: normalizeErrorDetails(undefined),
    };
  } else if (ok === false) {
    error = {
      code: 'TOOL_REPORTED_FAILURE',
      message: `${title} returned ok=false without a structured error.`,
      hint: 'Inspect the returned data and choose a corrected tool call or report the blocker honestly.',
      classification: 'recoverable',
      details: normalizeErrorDetails(undefined),
    };
  }
  const success = ok === true && error === undefined;
  const result: ToolResult = {
    ok: success,
    toolName,
    summary:
      [inner.summary, outer.summary, inner.message].find((text): text is string => typeof text === 'string' && text !== '') ??
      (success ? `${title} completed.` : `${title} did not return a verified success result.`),
    data: inner.data ?? inner.result ?? inner.payload ?? unwrapped,
  };
  for (const key of ['execution', 'kivFilesMigration'] as const) {
    const value = inner[key] ?? outer[key];
    if (value !== undefined) result[key] = value as never;
  }
  if (error) result.error = error;
  const evidence = inner.evidence ?? inner.readback ?? inner.snapshot;
  if (evidence !== undefined) result.evidence = evidence;
  return result;
}
