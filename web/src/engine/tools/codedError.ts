// A refusal the agent can act on: a code, a Chinese message, details and a hint. Argument
// problems carry the field, the rule that failed and the hint in their details.
import type { JsonObject } from '../../stores/values';

export class CodedToolError extends Error {
  readonly code: string;
  readonly details: JsonObject;
  readonly hint: string;

  constructor(code: string, message: string, details: JsonObject, hint: string) {
    super(message);
    this.name = 'CodedToolError';
    this.code = code;
    this.details = details;
    this.hint = hint;
  }
}

// The message of an argument refusal follows the field it concerns.
export function argumentMessage(field: string): string {
  if (field.startsWith('icon')) return '请调整按钮图标。';
  if (field === 'query' || field === 'limit') return '请调整查询内容。';
  if (field === 'name') return '请调整按钮名称。';
  return '请调整按钮内容。';
}

export function invalidArgument(field: string, rule: string, hint: string, candidates?: unknown[]): CodedToolError {
  const details: JsonObject = { field, rule, hint };
  if (candidates !== undefined) details.candidates = candidates;
  return new CodedToolError('INVALID_ARGUMENT', argumentMessage(field), details, hint);
}
