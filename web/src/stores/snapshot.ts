// `WorkspaceStateSnapshot` (version 1): what the workspace-state save stores.
import { isEmptyDraft, normaliseComposerDraft, type ComposerDraft } from './composerDraft';
import { normaliseConversationList, normalisePendingRun, type ConversationSession } from './conversation';
import { normaliseSettings, type WorkspaceSettings } from './settings';
import { isObject, isoOr, nonBlank, type JsonObject } from './values';

export interface WorkspaceStateSnapshot {
  version: 1;
  savedAt: string;
  account?: { kivUserId?: string; email?: string };
  activeSessionId: string;
  sessions: ConversationSession[];
  pendingRun?: JsonObject;
  composer: ComposerDraft;
  composerDrafts: Record<string, ComposerDraft>;
  legacyModelId?: string;
  settings: WorkspaceSettings;
}

function account(value: unknown): WorkspaceStateSnapshot['account'] {
  if (!isObject(value)) return undefined;
  const kivUserId = nonBlank(value.kivUserId);
  const email = nonBlank(value.email);
  if (!kivUserId && !email) return undefined;
  return { kivUserId: typeof value.kivUserId === 'string' ? value.kivUserId : undefined, email: typeof value.email === 'string' ? value.email : undefined };
}

export function normaliseComposerDrafts(value: unknown, keepIds?: ReadonlySet<string>): Record<string, ComposerDraft> {
  const drafts: Record<string, ComposerDraft> = {};
  if (!isObject(value)) return drafts;
  for (const [id, stored] of Object.entries(value)) {
    if (keepIds && !keepIds.has(id)) continue;
    const draft = normaliseComposerDraft(stored);
    if (!isEmptyDraft(draft)) drafts[id] = draft;
  }
  return drafts;
}

// The snapshot, or undefined when it holds no valid conversation.
export function normaliseSnapshot(value: unknown, now = new Date().toISOString()): WorkspaceStateSnapshot | undefined {
  if (!isObject(value)) return undefined;
  const storedSettings = isObject(value.settings) ? value.settings : {};
  const legacyModelId = nonBlank(value.legacyModelId) ?? nonBlank(storedSettings.modelId);
  const settings = normaliseSettings(storedSettings);
  const sessions = normaliseConversationList(value.sessions, legacyModelId ?? settings.modelId, now);
  if (sessions.length === 0) return undefined;
  const active = typeof value.activeSessionId === 'string' && sessions.some((s) => s.id === value.activeSessionId)
    ? value.activeSessionId
    : sessions[0].id;
  const snapshot: WorkspaceStateSnapshot = {
    version: 1,
    savedAt: isoOr(value.savedAt, now),
    activeSessionId: active,
    sessions,
    composer: normaliseComposerDraft(value.composer),
    composerDrafts: normaliseComposerDrafts(value.composerDrafts),
    settings,
  };
  const owner = account(value.account);
  if (owner) snapshot.account = owner;
  const pendingRun = normalisePendingRun(value.pendingRun, now);
  if (pendingRun) snapshot.pendingRun = pendingRun;
  if (legacyModelId) snapshot.legacyModelId = legacyModelId;
  return snapshot;
}
