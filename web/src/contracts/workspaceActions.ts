// The actions the conversation view's follow-ups and recovery buttons ask the workspace to
// carry out, and the prompt that continues an interrupted turn from the current state.
import { classifyFailure, type TextSignals } from '../bridge/backendError';
import { isObject, type JsonObject } from '../stores/values';
import type { WorkspaceAction, WorkspaceState } from './workspaceState';
import { t } from '../texts/t';
import { workspaceHooks } from './workspaceHooks';

// A failure that mentions 401, authentication or an invalid or expired token continues as
// an authentication failure.
const FOLLOW_UP_SIGNALS: TextSignals = [['sign_in', /\b401\b|authentication|invalid[\s_-]*token|expired[\s_-]*token|token[\s\S]*(invalid|expired)/i]];

// The interruption reason the continuation prompt names.
export function interruptionReason(failure: JsonObject | undefined): string {
  if (failure && classifyFailure(failure, FOLLOW_UP_SIGNALS) === 'sign_in') return t('workspace.followUp.authFailure');
  if (failure && typeof failure.message === 'string' && failure.message.trim() !== '') return failure.message;
  return t('workspace.followUp.unknownReason');
}

// The turn's collaborators and the conversation's background ones, once each, as the
// continuation prompt lists them.
export function interruptedAgents(subagents: readonly JsonObject[], backgroundAgents: readonly JsonObject[]): string {
  const seen = new Set<string>();
  const listed: JsonObject[] = [];
  for (const agent of [...subagents, ...backgroundAgents]) {
    if (!isObject(agent) || typeof agent.id !== 'string' || seen.has(agent.id)) continue;
    seen.add(agent.id);
    listed.push({ id: agent.id, type: agent.agentType, name: agent.displayName ?? agent.name, status: agent.status, reason: agent.reason });
  }
  return JSON.stringify(listed);
}

export function continueFromCurrentPrompt(prompt: string, failure: JsonObject | undefined, subagents: readonly JsonObject[], backgroundAgents: readonly JsonObject[]): string {
  return t('workspace.followUp.continueFromCurrent', {
    reason: interruptionReason(failure),
    agents: interruptedAgents(subagents, backgroundAgents),
    prompt,
  });
}

export async function performWorkspaceAction(state: WorkspaceState, action: WorkspaceAction): Promise<void> {
  switch (action.kind) {
    case 'openSettings':
      state.setSettingsOpen(true, action.tab);
      if (action.tab === 'advanced') await state.refreshRuntimeStatus();
      return;
    case 'refreshRuntimeStatus':
      return state.refreshRuntimeStatus();
    case 'refreshServerConversations':
      return state.refreshServerConversations();
    case 'setDraft':
      state.setComposerDraft(action.text);
      return;
    case 'setDraftText':
      state.setComposerDraft(t(action.textKey));
      return;
    case 'openAttachmentPicker':
      workspaceHooks().openAttachmentPicker();
      return;
    case 'retry':
      return state.runTask({ prompt: action.prompt, recovery: true });
    case 'continueFromCurrent': {
      // The failure and collaborators of the shown turn, unless the action names its own.
      const shown = state.sessions.find((conversation) => conversation.id === state.activeSessionId);
      const failure = action.failure ?? (isObject(state.state.taskFailure) ? state.state.taskFailure : undefined);
      const subagents = action.subagents ?? (Array.isArray(state.state.subagents) ? state.state.subagents.filter(isObject) : []);
      const prompt = continueFromCurrentPrompt(action.prompt, failure, subagents, shown?.backgroundAgents ?? []);
      return state.runTask({ prompt, recovery: true, continuePlan: true });
    }
  }
}
