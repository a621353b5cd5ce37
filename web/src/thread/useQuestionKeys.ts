// The question card's keyboard control: the document's keys, caught before other handlers
// while the card can answer — letters pick options, arrows move between them, Escape
// leaves the free-text answer or skips, and Command+Enter sends the typed answer.
import { useEffect, useRef, type RefObject } from 'react';
import { SKIPPED_ANSWER } from './questionRules';

export interface QuestionKeys {
  card: RefObject<HTMLDivElement | null>;
  /** Whether the card takes keys now (it can answer and is not sending). */
  active: boolean;
  text: string;
  submit: (answer: string) => Promise<void> | void;
  optionCount: number;
  choose: (position: number) => void;
  enterFreeText: (option: number | null) => void;
  /** Leaves the free-text answer for the options; null when Escape skips instead. */
  leaveFreeText: (() => void) | null;
}

const inTextField = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.isContentEditable || target.tagName === 'TEXTAREA' || (target.tagName === 'INPUT' && (target as HTMLInputElement).type !== 'button'));

export const optionButtons = (card: HTMLElement | null) => Array.from(card?.querySelectorAll<HTMLElement>('[data-kiv-option]') ?? []);

// One listener per card, attached when the card mounts; it reads the card's current state
// through a ref, so renders (a typed letter, a new step) never re-attach it.
export function useQuestionKeys(keys: QuestionKeys) {
  const latest = useRef(keys);
  latest.current = keys;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const { card, active, text, submit, optionCount, choose, enterFreeText, leaveFreeText } = latest.current;
      if (!active || event.isComposing) return;
      const inside = !!card.current?.contains(event.target as Node);
      if (inTextField(event.target) && !inside) return;
      const command = event.metaKey || event.ctrlKey;
      if (command && event.key === 'Enter' && !event.shiftKey) {
        if (text.trim()) {
          event.preventDefault();
          void submit(text.trim());
        }
        return;
      }
      if (event.key === 'Escape') {
        event.preventDefault();
        if (leaveFreeText) leaveFreeText();
        else void submit(SKIPPED_ANSWER);
        return;
      }
      if (inTextField(event.target) || command || event.altKey) return;
      if (/^[a-z]$/i.test(event.key)) {
        const position = event.key.toUpperCase().charCodeAt(0) - 65;
        if (position < optionCount) {
          event.preventDefault();
          choose(position);
        } else if (position === optionCount) {
          event.preventDefault();
          enterFreeText(null);
        }
        return;
      }
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        const buttons = optionButtons(card.current);
        if (!buttons.length) return;
        event.preventDefault();
        const at = buttons.indexOf(document.activeElement as HTMLElement);
        const step = event.key === 'ArrowDown' ? 1 : -1;
        const next = at < 0 ? (step > 0 ? 0 : buttons.length - 1) : (at + step + buttons.length) % buttons.length;
        buttons[next].focus();
      }
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, []);
}
