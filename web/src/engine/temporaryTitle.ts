// The title a conversation carries until a generated or manual one replaces it: the
// prompt with its white space collapsed, cut to ten characters followed by "…".
import { NEW_CONVERSATION_TITLE } from '../stores/conversation';

const TEMPORARY_TITLE_LENGTH = 10;

export const TEMPORARY_TITLE_SOURCE = 'temporary';

export function temporaryTitle(prompt: string): string {
  const collapsed = prompt.replace(/\s+/gu, ' ').trim();
  if (collapsed === '') return NEW_CONVERSATION_TITLE;
  // Characters, not UTF-16 units, so a cut never splits a surrogate pair.
  const characters = Array.from(collapsed);
  if (characters.length <= TEMPORARY_TITLE_LENGTH) return collapsed;
  return `${characters.slice(0, TEMPORARY_TITLE_LENGTH).join('')}…`;
}
