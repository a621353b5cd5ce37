// The wiring both composers (the workspace's dock and the Quick window) give the shared
// editor: the composer fields of the workspace store and their one change action, the
// attachment adder with its error line, and the editor's delayed focus. What differs
// between the two windows (skills, the property picker, which panels a mention or a time
// query opens and closes, sending) stays with each window.
import { useEffect, useRef, type RefObject } from 'react';
import { holdPending } from '../../bridge/settled';
import { useWorkspace, workspaceStore } from '../../contracts/workspaceStore';
import { attachmentsEnabled } from '../attachments/attachmentRecord';
import { useAttachmentAdder, type AttachmentAdder } from '../attachments/useAttachmentAdder';
import type { ComposerEditorHandle, ComposerEditorProps } from './ComposerEditor';

export type BoundEditorProps = Pick<
  ComposerEditorProps,
  'value' | 'references' | 'skills' | 'conversationId' | 'timeComp' | 'onChange' | 'onAddAttachments' | 'onAttachmentError'
> & { attachmentsEnabled: boolean };

export interface EditorFocusRule {
  delayMs: number;
  // Each new key asks for the focus once more; whether it is taken is decided then.
  key: string;
  wanted: boolean;
}

export interface ComposerEditorBindingOptions {
  focus: EditorFocusRule;
  // Attachment failures come back to this composer's error line instead of the thread.
  raiseAttachmentFailures?: boolean;
}

export interface ComposerEditorBindings {
  editor: RefObject<ComposerEditorHandle | null>;
  editorProps: BoundEditorProps;
  attachments: AttachmentAdder;
}

// Focuses the editor `delayMs` after the key changes, when wanted then. Focus the user moved
// elsewhere in the meantime (a rename field, a search box) stays where it is; the wait
// counts as pending work of the page.
function useDelayedEditorFocus(editor: RefObject<ComposerEditorHandle | null>, { delayMs, key, wanted }: EditorFocusRule): void {
  useEffect(() => {
    if (!wanted) return undefined;
    const focusedBefore = document.activeElement;
    const release = holdPending();
    const timer = setTimeout(() => {
      release();
      if (document.activeElement === focusedBefore) editor.current?.focus();
    }, delayMs);
    return () => {
      clearTimeout(timer);
      release();
    };
    // The focus follows the key, not every change of what decides whether it is wanted.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
}

export function useComposerEditorBindings({ focus, raiseAttachmentFailures = false }: ComposerEditorBindingOptions): ComposerEditorBindings {
  const editor = useRef<ComposerEditorHandle>(null);
  const attachments = useAttachmentAdder({ raiseFailures: raiseAttachmentFailures });
  const value = useWorkspace((state) => state.draft);
  const references = useWorkspace((state) => state.selectedReferences);
  const skills = useWorkspace((state) => state.selectedSkills);
  const conversationId = useWorkspace((state) => state.activeSessionId);
  const timeComp = useWorkspace((state) => state.referenceTimeComp);
  const enabled = useWorkspace((state) => attachmentsEnabled(state.remoteAppConfig));
  useDelayedEditorFocus(editor, focus);
  return {
    editor,
    attachments,
    editorProps: {
      value,
      references,
      skills,
      conversationId,
      timeComp: timeComp ?? null,
      attachmentsEnabled: enabled,
      onChange: (text, nextReferences, nextSkills) => workspaceStore().getState().setComposerContent(text, nextReferences, nextSkills),
      onAddAttachments: attachments.add,
      onAttachmentError: attachments.setError,
    },
  };
}
