// Whether a call counts as verified, unverified, running or failed, and when a command
// counts as failed (a non-zero exit code) though it was not denied.
import { toolKind } from './toolKinds';
import { dataOrSelf, evidenceOf, isRecord, type ToolCallRecord } from './toolCallRecord';

export type VerificationState = 'verified' | 'unverified' | 'running' | 'failed' | null;

const EXIT_IN_MESSAGE = /(?:exit code|exited with code|exit_code)[:\s]\s*(-?\d+)/i;

export function exitCodeOf(call: ToolCallRecord): number | undefined {
  for (const source of [call.error?.output, call.result?.output]) {
    const data = dataOrSelf(source);
    for (const value of [data, source]) {
      if (!isRecord(value)) continue;
      const code = value.exitCode ?? value.exit_code;
      if (typeof code === 'number') return code;
    }
  }
  const inMessage = EXIT_IN_MESSAGE.exec(call.error?.message ?? '');
  return inMessage ? Number(inMessage[1]) : undefined;
}

function denied(call: ToolCallRecord): boolean {
  const code = call.error?.code;
  return call.error?.outcome === 'not_started' || code === 'TOOL_DENIED' || code === 'PLAN_APPROVAL_REQUIRED';
}

export function isFailedCommand(call: ToolCallRecord): boolean {
  if (toolKind(call) !== 'command' || denied(call)) return false;
  if (call.error?.code === 'COMMAND_FAILED') return true;
  const code = exitCodeOf(call);
  return code !== undefined && code !== 0;
}

export function verificationState(call: ToolCallRecord): VerificationState {
  if (call.recovered) return null;
  if (call.status === 'running') return 'running';
  if (call.error?.outcome === 'not_started' && call.error.code === 'DEFERRED_BY_USER_INPUT') return null;
  if (call.status === 'failed' || isFailedCommand(call)) return 'failed';
  const verified = evidenceOf(call)?.verified;
  if (verified === true) return 'verified';
  if (verified === false) return 'unverified';
  return null;
}
