// Revise mode: the plan approval asks for changes in the composer. The dock enters it on
// the approval's event for the pending plan question, and leaves it when the conversation
// changes or that question is no longer pending.
import { useEffect, type RefObject } from 'react';
import { isObject } from '../../stores/values';
import { workspaceStore } from '../../contracts/workspaceStore';
import type { ComposerEditorHandle } from '../editor/ComposerEditor';

export const COMPOSER_REVISE_EVENT = 'kiv-composer-revise';

export const pendingQuestion = (turn: unknown) =>
  isObject(turn) && isObject(turn.pendingUserInput) && !turn.taskResult && !turn.taskFailure ? turn.pendingUserInput : undefined;

interface ReviseMode {
  revising: string | undefined;
  setRevising: (id: string | undefined) => void;
  editor: RefObject<ComposerEditorHandle | null>;
  conversationId: string;
  question: ReturnType<typeof pendingQuestion>;
  setError: (text: string | undefined) => void;
}

export function useReviseMode({ revising, setRevising, editor, conversationId, question, setError }: ReviseMode) {
  const store = workspaceStore();
  useEffect(() => {
    const onRevise = (event: Event) => {
      const id = (event as CustomEvent<unknown>).detail;
      const pending = pendingQuestion(store.getState().state);
      if (pending && pending.id === id && pending.planApproval !== undefined) {
        setRevising(id as string);
        editor.current?.focus();
      }
    };
    window.addEventListener(COMPOSER_REVISE_EVENT, onRevise);
    return () => window.removeEventListener(COMPOSER_REVISE_EVENT, onRevise);
  }, [store]);
  useEffect(() => {
    setRevising(undefined);
    setError(undefined);
  }, [conversationId]);
  useEffect(() => {
    if (revising !== undefined && question?.id !== revising) setRevising(undefined);
  }, [question, revising]);
}
