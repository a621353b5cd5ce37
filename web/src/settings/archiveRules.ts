// The Archive tab's rules: which rows of a conversation list are archived, whether a restore
// answer confirms the conversation is active again, and each row's second line.
import { isObject, nonBlank } from '../stores/values';

export interface ArchivedConversation {
  id: string;
  title?: string;
  status: string;
  projectName?: string;
  aepDisplayName?: string;
  updatedAt?: string;
  createdAt?: string;
  [other: string]: unknown;
}

const hasStatus = (value: unknown, status: string) => isObject(value) && typeof value.status === 'string' && value.status.toLowerCase() === status;

export function archivedConversations(reply: unknown): ArchivedConversation[] {
  const data = isObject(reply) && Array.isArray(reply.data) ? reply.data : [];
  return data.filter((item): item is ArchivedConversation => hasStatus(item, 'archived') && typeof (item as { id?: unknown }).id === 'string');
}

// A restore counts only when the answer is the same conversation, now "active".
export function confirmsRestore(reply: unknown, id: string): reply is Record<string, unknown> {
  return isObject(reply) && reply.id === id && hasStatus(reply, 'active');
}

// Below the title: the project, and the last change's date when one parses.
export function archiveDetail(
  row: ArchivedConversation,
  noProject: string,
  formatDate: (date: Date) => string,
): string {
  const project = nonBlank(row.projectName) ?? nonBlank(row.aepDisplayName) ?? noProject;
  const when = nonBlank(row.updatedAt) ?? nonBlank(row.createdAt);
  const date = when === undefined ? undefined : new Date(when);
  return date === undefined || Number.isNaN(date.getTime()) ? project : `${project} · ${formatDate(date)}`;
}
