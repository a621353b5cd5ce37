// What the thread shows of a collaborator: its role, name, elapsed time, the texts of its
// task, report and end reason made safe to display, and the activity line of those running.
import { COLLABORATOR_NAMES } from '../engine/collaborators';
import type { Collaborator } from '../engine/conversationEvents';

export type CollaboratorRole = 'general' | 'reader' | 'editor' | 'maker' | 'learner' | 'unknown';
const NAMED_ROLES = new Set(['general', 'reader', 'editor', 'maker', 'learner']);

export function collaboratorRole(agentType: string): CollaboratorRole {
  if (agentType === 'general-purpose' || agentType === 'fork') return 'general';
  const last = agentType.slice(agentType.lastIndexOf(':') + 1);
  return NAMED_ROLES.has(last) ? (last as CollaboratorRole) : 'unknown';
}

export function collaboratorName(agent: Collaborator): string {
  return agent.displayName || agent.name || COLLABORATOR_NAMES[0];
}

export function elapsedMs(agent: Collaborator, now: number): number {
  if (typeof agent.durationMs === 'number') return agent.durationMs;
  const started = Date.parse(agent.startedAt);
  if (Number.isNaN(started)) return 0;
  if (agent.status === 'running') return Math.max(0, now - started);
  const ended = agent.completedAt ? Date.parse(agent.completedAt) : Number.NaN;
  return Number.isNaN(ended) ? 0 : Math.max(0, ended - started);
}

const MODEL_LABELS: Record<string, string> = { 'kiv-pro': 'Kiv-Pro', 'kiv-lite': 'Kiv-Lite' };
export const modelLabel = (model: string | undefined): string => (model ? MODEL_LABELS[model] ?? '' : '');

// Texts that carry raw tool data, ids or internal markers are not shown at all.
const RAW_DATA = [
  /```/, /[{[]\s*["']/, /<\/?[a-z][^>]*>/i, /skills:\s*\[/i, /\b(?:call|toolu)_\w/i, /Kiv Skill validation/i,
  /\b(?:agentId|tool_use_id|toolUseId|totalDurationMs)\b/i, /\w+_(?:READ_ONLY|TOOL_DENIED)\b/i, /KIV_SKILL_RETRY_LIMIT/i,
];
const LOCAL_TARGET = String.raw`(?:file:\/\/\/|\/|[A-Za-z]:[\\/]|\\\\)`;
const LOCAL_LINK = new RegExp(String.raw`!?\[([^\]]*)\]\(\s*${LOCAL_TARGET}[^)]*\)`, 'g');
const QUOTED_PATH = new RegExp(String.raw`([\`"'])${LOCAL_TARGET}[^\`"'\n]*\1`, 'g');
const PATH_END = String.raw`[^\s\`<>"')\]}，。；：、！？）]*`;
const BARE_PATH = new RegExp(String.raw`(?:(?<![\w:/])\/|file:\/\/\/|(?<!\w)[A-Za-z]:[\\/]|(?<!\w)\\\\)${PATH_END}`, 'g');

export function displaySafeText(text: string | undefined): string {
  if (!text || !text.trim()) return '';
  const kept = text
    .split('\n')
    .filter((line) => !/^\s*skills:\s*\[.*\]\s*$/i.test(line))
    .join('\n');
  try {
    JSON.parse(kept);
    return '';
  } catch {
    // Not JSON: read on.
  }
  if (RAW_DATA.some((pattern) => pattern.test(kept))) return '';
  return kept.replace(LOCAL_LINK, '$1').replace(QUOTED_PATH, '').replace(BARE_PATH, '').trim();
}

const FIXED_REASONS: Record<string, string> = {
  'Kiv 关闭时还在做': 'thread.background.closedReason',
  已按要求停止: 'thread.background.stoppedReason',
  运行中断: 'thread.subagent.interrupted',
  协作者未能完成: 'thread.background.failedReason',
};
const UPPER_CODE = /\b[A-Z0-9]+(?:_[A-Z0-9]+)+\b/;
const MAX_REASON = 160;

// The end reason of a stopped or failed collaborator: a text key or a display-safe text.
export function endReason(agent: Collaborator): { key: string } | { text: string } {
  const reason = agent.reason ?? '';
  if (FIXED_REASONS[reason.trim()]) return { key: FIXED_REASONS[reason.trim()] };
  const safe = displaySafeText(reason);
  if (safe && !UPPER_CODE.test(safe)) {
    const sentence = safe.split('\n')[0].replace(/([。！？]|[.!?](?=\s)).*$/s, '$1');
    return { text: [...sentence].slice(0, MAX_REASON).join('') };
  }
  return { key: agent.status === 'failed' ? 'thread.background.failedReason' : 'thread.subagent.interrupted' };
}

// The current tool: the latest running step's tool, else the record's.
export function currentTool(agent: Collaborator): string | undefined {
  const running = [...agent.steps].reverse().find((step) => step.status === 'running');
  return running?.toolName ?? agent.currentTool;
}

export type ActivityLine =
  | { kind: 'none' }
  | { kind: 'several'; roles: CollaboratorRole[] }
  | { kind: 'background' }
  | { kind: 'step'; role: CollaboratorRole; tool: string }
  | { kind: 'active'; role: CollaboratorRole };

export function activityLine(agents: readonly Collaborator[]): ActivityLine {
  const running = agents.filter((agent) => agent.status === 'running');
  if (!running.length) return { kind: 'none' };
  if (running.length > 1) return { kind: 'several', roles: [...new Set(running.map((agent) => collaboratorRole(agent.agentType)))] };
  if (running.every((agent) => agent.background)) return { kind: 'background' };
  const role = collaboratorRole(running[0].agentType);
  const tool = currentTool(running[0]);
  return tool ? { kind: 'step', role, tool } : { kind: 'active', role };
}

export const VISIBLE_STEPS = 12;

// The collaborator a record dialog shows, looked up by id so the dialog follows the live
// record: the session's background list, else the latest turn's collaborators, else the
// last match among every turn's collaborators and end notices.
export function recordCollaborator(
  id: string,
  background: readonly Collaborator[],
  turns: readonly { state: { subagents: readonly Collaborator[] }; notificationAgents: readonly Collaborator[] }[],
): Collaborator | undefined {
  const byId = (agent: Collaborator) => agent.id === id;
  const found = background.find(byId) ?? turns[turns.length - 1]?.state.subagents.find(byId);
  if (found) return found;
  return turns.flatMap((turn) => [...turn.state.subagents, ...turn.notificationAgents]).filter(byId).at(-1);
}
