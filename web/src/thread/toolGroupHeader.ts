// The one-line header of a tool-call group: its title, step count and state.
import type { Locale } from '../texts/tables';
import { translate, translateCount } from '../texts/translate';
import { batchOps, isBatchCall, stepCount } from './batchOps';
import { shortFailureText } from './toolFailure';
import { toolRowTitle } from './toolRowTitle';
import { isFailedCommand, verificationState } from './toolVerification';
import type { ToolCallRecord } from './toolCallRecord';
import type { VisibleCall } from './visibleCalls';

export interface GroupCounts {
  verified: number;
  unverified: number;
  running: number;
  failed: number;
}

export function groupCounts(calls: readonly ToolCallRecord[]): GroupCounts {
  const counts: GroupCounts = { verified: 0, unverified: 0, running: 0, failed: 0 };
  for (const call of calls) {
    if (isBatchCall(call) && !call.recovered) {
      const ops = batchOps(call).filter((op) => op.status !== 'skipped');
      for (const op of ops) {
        if (op.status === 'completed') counts[op.verified === false ? 'unverified' : 'verified'] += 1;
        else counts[op.status as 'running' | 'failed'] += 1;
      }
      if (call.status === 'failed' && !ops.some((op) => op.status === 'failed')) counts.failed += 1;
      continue;
    }
    const state = verificationState(call);
    if (state) counts[state] += 1;
  }
  return counts;
}

// A name that begins with the verb of "Running {name}" ("Run Command", "运行脚本") drops it,
// so the title does not say the verb twice.
const RUN_VERB: Readonly<Record<Locale, RegExp>> = { en: /^run\s+(?=\S)/i, 'zh-CN': /^运行\s*(?=\S)/ };
export const runningName = (locale: Locale, name: string) => name.replace(RUN_VERB[locale], '');

const failedUnrecovered = (call: ToolCallRecord) => !call.recovered && (call.status === 'failed' || isFailedCommand(call));

export interface GroupHeader {
  title: string;
  steps: number;
  state: 'running' | 'failed' | 'done';
  running?: ToolCallRecord;
}

export function groupHeader(visible: readonly VisibleCall[], locale: Locale): GroupHeader {
  const calls = visible.map((entry) => entry.call);
  const counts = groupCounts(calls);
  const steps = calls.reduce((sum, call) => sum + stepCount(call), 0);
  const running = calls.find((call) => call.status === 'running');
  const failures = counts.failed;
  const state = running ? 'running' : failures > 0 ? 'failed' : 'done';
  const t = (key: string, params?: Record<string, unknown>) => translate(locale, key, params);

  const kinds = new Set(visible.map((entry) => entry.view?.kind ?? null));
  const [onlyKind] = kinds;
  if (kinds.size === 1 && onlyKind && onlyKind !== 'skill' && (running || failures === 0)) {
    const verb = { read: ['readingFile', 'readFiles'], write: ['writingFile', 'wroteFiles'], command: ['runningCommand', 'ranCommands'] }[onlyKind];
    if (running) {
      const entry = visible.find((candidate) => candidate.call === running);
      const name = entry?.view?.label || entry?.view?.files[0]?.label || toolRowTitle(running, locale);
      const shown = verb[0] === 'runningCommand' ? runningName(locale, name) : name;
      return { title: t(`thread.group.${verb[0]}`, { name: shown }), steps, state, running };
    }
    if (calls.every((call) => call.status === 'completed' || call.recovered)) {
      const count =
        onlyKind === 'command' ? visible.length : visible.reduce((sum, entry) => sum + Math.max(1, entry.view?.files.length ?? 0), 0);
      return { title: translateCount(locale, `thread.group.${verb[1]}`, count), steps, state };
    }
    return { title: calls.length === 1 ? toolRowTitle(calls[0], locale) : t('thread.group.editingComp'), steps, state };
  }
  if (running) {
    const title = running.call.preparing
      ? t('thread.tools.preparing', { name: toolRowTitle(running, locale) })
      : t('thread.tools.running', { name: runningName(locale, toolRowTitle(running, locale)) });
    return { title, steps, state, running };
  }
  if (failures > 0) {
    const failed = calls.find(failedUnrecovered);
    return { title: shortFailureText(locale, failed?.error), steps, state };
  }
  if (calls.length && calls.every((call) => call.recovered)) return { title: t('thread.tool.retried'), steps, state };
  return { title: translateCount(locale, 'thread.tools.completed', steps), steps, state };
}
