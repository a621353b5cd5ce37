// The composer's rich-text input: plain text with inline After Effects reference and skill
// chips. It is a view over a draft the caller owns (value + references + skills): every
// edit is reported through `onChange`, and outside changes of the inputs are applied back
// as the smallest differing stretch, so the caret survives.
import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from 'react';
import { EditorContent, useEditor, type Editor } from '@tiptap/react';
import { Extension } from '@tiptap/core';
import Document from '@tiptap/extension-document';
import Paragraph from '@tiptap/extension-paragraph';
import Text from '@tiptap/extension-text';
import { Placeholder, UndoRedo } from '@tiptap/extensions';
import { TextSelection } from '@tiptap/pm/state';
import type { SkillToken } from '../../stores/composerDraft';
import type { AeReference } from '../../stores/composerRecords';
import { useT } from '../../texts/t';
import { FOCUS_HOME_ATTRIBUTE } from '../../thread/focusReturn';
import type { TimeComp } from '../references/timeRange';
import type { ComposerSkill } from './composerSkills';
import { timeEntry } from './caretQueries';
import { composerKeys, type EditorErrorKey, type EditorKeyContext } from './editorKeys';
import { documentState, textBeforeCaret, valueOffset, valueToDocument, type EditorContentState } from './editorValue';
import { handleComposerPaste, pasteAnchors, type PasteContext } from './editorPaste';
import { ReferenceNode, SkillNode } from './mentionNodes';
import { rememberCaret } from './rememberedCaret';
import { SlashMenu } from './SlashMenu';
import { useSlashMenu } from './useSlashMenu';

export interface ComposerEditorProps {
  value: string;
  references: readonly AeReference[];
  skills: readonly SkillToken[];
  // The enabled skills the SlashMenu offers (none in the Quick window).
  skillOptions?: readonly ComposerSkill[];
  placeholder?: string;
  // The active comp with its frame rate, for "@t" time entries.
  timeComp?: TimeComp | null;
  // The conversation the draft belongs to: a paste that outlives a switch drops its files.
  conversationId?: string;
  attachmentsEnabled?: boolean;
  disabled?: boolean;
  onChange(value: string, references: AeReference[], skills: SkillToken[]): void;
  onSubmit(value: string): void;
  onMention?(): void;
  onSlashOpen?(): void;
  onTimeQuery?(): void;
  onReference?(reference: unknown, element: HTMLElement): void;
  onAddAttachments?(files: File[]): Promise<void> | void;
  onAttachmentError?(text: string): void;
}

export interface ComposerEditorHandle {
  focus(): void;
}

const OUTSIDE_CHANGE = 'kivOutsideChange';
const NO_SKILLS: readonly ComposerSkill[] = [];

const pasteAnchorsExtension = Extension.create({
  name: 'kivPasteAnchors',
  addProseMirrorPlugins: () => [pasteAnchors],
});
const UNDO_DEPTH = 100;
const UNDO_GROUP_PAUSE_MS = 500;

function sameList(a: readonly unknown[], b: readonly unknown[]): boolean {
  return a.length === b.length && a.every((item, index) => item === b[index]);
}

function sameState(state: EditorContentState, value: string, references: readonly unknown[], skills: readonly SkillToken[]) {
  return state.value === value && sameList(state.references, references) && sameList(state.skills, skills);
}

// Applies the inputs to the editor, changing only the stretch that differs.
function applyOutsideChange(editor: Editor, value: string, references: readonly unknown[], skills: readonly SkillToken[]) {
  const { state, view } = editor;
  const target = state.schema.nodeFromJSON(valueToDocument(value, references, skills));
  const tr = state.tr.setMeta(OUTSIDE_CHANGE, true);
  if (value === '') {
    tr.replaceWith(0, state.doc.content.size, target.content);
    view.dispatch(tr);
    view.dom.scrollTop = 0;
    return;
  }
  const start = state.doc.content.findDiffStart(target.content);
  if (start === null) return;
  const end = state.doc.content.findDiffEnd(target.content);
  let endA = end ? end.a : state.doc.content.size;
  let endB = end ? end.b : target.content.size;
  const overlap = start - Math.min(endA, endB);
  if (overlap > 0) {
    endA += overlap;
    endB += overlap;
  }
  const slice = target.slice(start, endB);
  tr.replace(start, endA, slice);
  let hasAtom = false;
  slice.content.descendants((node) => {
    if (node.isAtom && !node.isText) hasAtom = true;
  });
  if (hasAtom) {
    const after = Math.min(tr.mapping.map(endA), tr.doc.content.size);
    tr.setSelection(TextSelection.near(tr.doc.resolve(after)));
  }
  view.dispatch(tr);
  if (hasAtom) editor.commands.focus();
}

function rememberSelection(editor: Editor) {
  const { doc, selection } = editor.state;
  rememberCaret({ from: valueOffset(doc, selection.from), to: valueOffset(doc, selection.to) });
}

export const ComposerEditor = forwardRef<ComposerEditorHandle, ComposerEditorProps>(function ComposerEditor(props, handle) {
  const t = useT();
  const labelRef = useRef('');
  labelRef.current = t('composer.input.label');
  const [error, setError] = useState<EditorErrorKey | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const reported = useRef<EditorContentState>({ value: props.value, references: [...props.references], skills: [...props.skills] });

  const keyContext = useRef<EditorKeyContext>({
    slashKey: () => false,
    submit: () => {},
    showError: () => {},
    mention: () => {},
    clickReference: () => {},
  });
  const slash = useSlashMenu(props.skillOptions ?? NO_SKILLS, props.onSlashOpen);
  const slashRef = useRef(slash);
  slashRef.current = slash;
  const editorRef = useRef<Editor | null>(null);
  keyContext.current = {
    timeComp: props.timeComp,
    slashKey: (event) => (editorRef.current ? slash.handleKey(editorRef.current.view, event) : false),
    submit: () => propsRef.current.onSubmit(reported.current.value),
    showError: setError,
    mention: () => propsRef.current.onMention?.(),
    clickReference: (reference, element) => propsRef.current.onReference?.(reference, element),
  };

  const pasteContext = useRef<PasteContext>({
    canAttach: () => {
      const current = propsRef.current;
      return !!current.attachmentsEnabled && !!current.onAddAttachments && !!editorRef.current && !editorRef.current.isDestroyed;
    },
    conversationId: () => propsRef.current.conversationId,
    addAttachments: (files) => propsRef.current.onAddAttachments?.(files),
    attachmentError: (text) => propsRef.current.onAttachmentError?.(text),
  });

  const editor = useEditor({
    extensions: [
      Document,
      Paragraph,
      Text,
      ReferenceNode,
      SkillNode,
      UndoRedo.configure({ depth: UNDO_DEPTH, newGroupDelay: UNDO_GROUP_PAUSE_MS }),
      Placeholder.configure({ placeholder: () => propsRef.current.placeholder ?? '' }),
      composerKeys(() => keyContext.current),
      pasteAnchorsExtension,
    ],
    editable: !props.disabled,
    editorProps: {
      // Named from the text tables (read at each update, so a language change reaches it);
      // the input is where the focus goes when a dialog's opener has gone.
      attributes: () => ({ class: 'kiv-composer-input', 'aria-multiline': 'true', role: 'textbox', 'aria-label': labelRef.current, [FOCUS_HOME_ATTRIBUTE]: '' }),
      handlePaste: (view, event) => handleComposerPaste(view, event, pasteContext.current),
    },
    content: valueToDocument(props.value, props.references, props.skills),
    onCreate: ({ editor: created }) => {
      created.commands.setTextSelection(created.state.doc.content.size - 1);
      rememberCaret({ from: propsRef.current.value.length, to: propsRef.current.value.length });
    },
    onUpdate: ({ editor: changed, transaction }) => {
      if (transaction.getMeta(OUTSIDE_CHANGE)) return;
      const state = documentState(changed.state.doc);
      reported.current = state;
      setError(null);
      const { $from, empty } = changed.state.selection;
      if (empty && timeEntry(textBeforeCaret($from.parent, $from.parentOffset))) propsRef.current.onTimeQuery?.();
      propsRef.current.onChange(state.value, state.references, state.skills);
      slashRef.current.update(changed.state);
    },
    onFocus: ({ editor: focused }) => rememberSelection(focused),
    onBlur: ({ editor: blurred }) => slashRef.current.blurred(blurred),
    onSelectionUpdate: ({ editor: selected }) => {
      rememberSelection(selected);
      slashRef.current.update(selected.state);
    },
  });
  editorRef.current = editor;

  useEffect(() => {
    if (!editor || editor.isDestroyed) return;
    const { value, references, skills } = props;
    if (sameState(reported.current, value, references, skills)) return;
    reported.current = { value, references: [...references], skills: [...skills] };
    applyOutsideChange(editor, value, references, skills);
  }, [editor, props.value, props.references, props.skills]);

  useEffect(() => {
    if (editor && !editor.isDestroyed) editor.setEditable(!props.disabled, false);
  }, [editor, props.disabled]);

  useImperativeHandle(handle, () => ({
    focus: () => {
      if (editor && !editor.isDestroyed) editor.commands.focus();
    },
  }), [editor]);

  return (
    <div className="kiv-composer-editor" data-kiv-composer-editor="">
      <SlashMenu
        model={slash.model}
        onHighlight={slash.highlight}
        onPick={(index) => {
          if (editor) slash.pick(editor, index);
        }}
      />
      <EditorContent editor={editor} />
      {error ? (
        <div className="kiv-composer-editor-error" role="alert">
          {t(error)}
        </div>
      ) : null}
    </div>
  );
});

