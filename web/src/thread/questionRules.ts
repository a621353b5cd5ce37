// The rules of the question card: its heading, which options open the text box instead of
// answering, option letters and the answer sent for several question items.
import type { QuestionItem, UserInputRequest } from '../engine/conversationEvents';

export const SKIPPED_ANSWER = 'Skipped';
export { APPROVE_ANSWER } from '../engine/plan';

// The engine's generic titles, which say nothing the options do not.
const GENERIC_TITLE = /^kiv needs (?:more )?(?:input|information)[.!…]?$/i;

export interface QuestionOption {
  label: string;
  description?: string;
}

// The heading of a question: the item's question, else the request title unless it is
// blank or generic; then the only option, else the default title (null).
export function questionHeading(title: string, item: QuestionItem | undefined, options: readonly QuestionOption[]): string | null {
  const question = item?.question?.trim();
  if (question) return question;
  const trimmed = title.trim();
  if (trimmed && !GENERIC_TITLE.test(trimmed)) return trimmed;
  return options.length === 1 ? options[0].label : null;
}

// The options of the current item, else the request's questions as options.
export function optionsOf(request: UserInputRequest, item: QuestionItem | undefined): QuestionOption[] {
  if (item) return (item.options ?? []).filter((option) => typeof option.label === 'string');
  if (request.questionItems?.length) return [];
  return request.questions.map((label) => ({ label }));
}

const FREE_TEXT_MARKS = ['修改', '其他', '其它', '补充'];
const FREE_TEXT_WORDS = /\b(?:revise|revision|other|additional|custom|specify)\b/i;

// An option asking the user to write their own answer.
export function opensFreeText(label: string): boolean {
  return FREE_TEXT_MARKS.some((mark) => label.includes(mark)) || FREE_TEXT_WORDS.test(label);
}

export const optionLetter = (index: number): string => String.fromCharCode(65 + index);

// One item's answer is the answer itself; several give one "id: answer" line each.
export function finalAnswer(items: readonly QuestionItem[], answers: readonly string[]): string {
  if (items.length <= 1) return answers[0] ?? '';
  return items.map((item, index) => `${item.id}: ${answers[index] ?? ''}`).join('\n');
}

// The heading of an answered request in the thread: its items' questions, else its title.
export function resolvedHeading(request: UserInputRequest): string {
  const questions = (request.questionItems ?? []).map((item) => item.question?.trim() ?? '').filter(Boolean);
  return questions.length ? questions.join(' / ') : request.title;
}
