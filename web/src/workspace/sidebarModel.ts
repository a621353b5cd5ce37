// What the sidebar shows, as plain values: the conversation rows, the search, the
// context-menu position, the account line and the recovery-copy previews.
import type { ConversationSession } from '../stores/conversation';
import { NEW_CONVERSATION_TITLE } from '../stores/conversation';
import { isObject, type JsonObject } from '../stores/values';

export interface SidebarRow {
  id: string;
  copyId: string;
  title: string;
  kivAvatar: string;
  tone: string;
  iconTone: string;
  backendTraceStatus?: string;
  backgroundRunning: boolean;
  running: boolean;
}

export function sidebarRows(
  sessions: readonly ConversationSession[],
  activeId: string,
  query: string,
  newConversationText: string,
): SidebarRow[] {
  const needle = query.trim().toLowerCase();
  const rows: SidebarRow[] = [];
  for (const conversation of sessions) {
    const title = conversation.title === '' || conversation.title === NEW_CONVERSATION_TITLE ? newConversationText : conversation.title;
    if (needle !== '' && !title.toLowerCase().includes(needle)) continue;
    const shown = conversation.id === activeId;
    rows.push({
      id: conversation.id,
      copyId: typeof conversation.serverConversationId === 'string' ? conversation.serverConversationId : conversation.id,
      title,
      kivAvatar: conversation.kivAvatar,
      tone: shown ? 'active' : conversation.status === 'active' ? 'done' : conversation.status,
      iconTone: conversation.status,
      backendTraceStatus: conversation.backendTraceStatus as string | undefined,
      backgroundRunning: !shown && conversation.backgroundAgents.some((agent) => agent.status === 'running' && agent.background !== false),
      running: conversation.status === 'running',
    });
  }
  return rows;
}

export const MENU_WIDTH = 224;

// The context menu at the pointer, kept inside the window.
export function menuPosition(x: number, y: number, windowWidth: number, windowHeight: number): { left: number; top: number } {
  return { left: Math.max(0, Math.min(x, windowWidth - 240)), top: Math.max(0, Math.min(y, windowHeight - 180)) };
}

const textOf = (value: unknown): string | undefined => (typeof value === 'string' && value.trim() !== '' ? value : undefined);

export interface AccountLine {
  name: string;
  avatarUrl?: string;
  initial: string;
}

export function accountLine(profile: JsonObject | undefined, user: JsonObject | undefined, fallbackName: string): AccountLine {
  const name = textOf(profile?.nickname) ?? textOf(profile?.displayName) ?? textOf(profile?.email) ??
    textOf(user?.displayName) ?? textOf(user?.email) ?? fallbackName;
  const avatarUrl = textOf(profile?.avatarUrl) ?? textOf(user?.avatarUrl);
  const initial = name.trim() === '' ? 'K' : Array.from(name.trim())[0].toUpperCase();
  return { name, avatarUrl, initial };
}

function draftTexts(draft: unknown): string[] {
  if (!isObject(draft)) return [];
  const texts: string[] = [];
  if (typeof draft.draft === 'string' && draft.draft.trim() !== '') texts.push(draft.draft);
  for (const attachment of Array.isArray(draft.attachments) ? draft.attachments : []) {
    if (isObject(attachment) && typeof attachment.name === 'string') texts.push(attachment.name);
  }
  return texts;
}

// The readable text of a recovery copy: drafts, attachment names and messages.
export function recoveryPreview(copy: string): string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(copy);
  } catch {
    return '';
  }
  if (!isObject(parsed)) return '';
  const texts: string[] = [...draftTexts(parsed.composer)];
  if (isObject(parsed.composerDrafts)) for (const draft of Object.values(parsed.composerDrafts)) texts.push(...draftTexts(draft));
  const conversations = Array.isArray(parsed.sessions) ? parsed.sessions : [parsed];
  for (const conversation of conversations) {
    if (!isObject(conversation) || !Array.isArray(conversation.events)) continue;
    for (const event of conversation.events) {
      if (!isObject(event)) continue;
      if (event.type === 'conversation.message' && typeof event.text === 'string' && event.text.trim() !== '') texts.push(event.text);
      if (event.type === 'conversation.message.delta' && typeof event.delta === 'string' && event.delta.trim() !== '') texts.push(event.delta);
    }
  }
  return texts.join('\n\n');
}
