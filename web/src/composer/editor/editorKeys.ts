// The composer's own keyboard rules, as one ProseMirror plugin: the SlashMenu's keys, "@t"
// time entries, Enter to submit, Shift+Enter for a new paragraph, whole-atom deletion and
// the "@" mention trigger. The editor hands in its current callbacks through `context()`.
import { Extension } from '@tiptap/core';
import { Plugin, PluginKey, TextSelection } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';
import { splitBlock } from '@tiptap/pm/commands';
import type { Node as ProseMirrorNode } from '@tiptap/pm/model';
import { parseTimeRange, timeRangeReference, type TimeComp } from '../references/timeRange';
import { isBareTimeEntry, timeEntry } from './caretQueries';
import { REFERENCE_NODE, textBeforeCaret } from './editorValue';

export type EditorErrorKey = 'reference.time.invalid' | 'reference.time.noComp';

export interface EditorKeyContext {
  timeComp?: TimeComp | null;
  // The SlashMenu takes its keys first; true when it used the key.
  slashKey(event: KeyboardEvent): boolean;
  submit(): void;
  showError(key: EditorErrorKey): void;
  mention(): void;
  clickReference(reference: unknown, element: HTMLElement): void;
}

const plainKey = (event: KeyboardEvent) => !event.shiftKey && !event.altKey && !event.ctrlKey && !event.metaKey;

function caretTimeEntry(view: EditorView) {
  const { selection } = view.state;
  if (!selection.empty) return undefined;
  const { $from } = selection;
  if (!$from.parent.isTextblock) return undefined;
  const entry = timeEntry(textBeforeCaret($from.parent, $from.parentOffset));
  return entry ? { entry, from: $from.start() + entry.start, to: selection.from } : undefined;
}

// Enter, Tab or Space on an "@t" entry: insert a time chip, or show why not. True when the
// key was taken.
function timeEntryKey(view: EditorView, event: KeyboardEvent, context: EditorKeyContext): boolean {
  if (!['Enter', 'Tab', ' '].includes(event.key) || event.shiftKey) return false;
  const found = caretTimeEntry(view);
  if (!found) return false;
  if (isBareTimeEntry(found.entry)) {
    if (event.key !== 'Enter') return false;
    context.showError('reference.time.invalid');
    return true;
  }
  const comp = context.timeComp;
  if (!comp) {
    context.showError('reference.time.noComp');
    return true;
  }
  const range = parseTimeRange(found.entry.text, comp.frameRate);
  if (!range) {
    context.showError('reference.time.invalid');
    return true;
  }
  const { schema } = view.state;
  const chip = schema.nodes[REFERENCE_NODE].create({ reference: timeRangeReference(comp, range) });
  const tr = view.state.tr.replaceWith(found.from, found.to, [chip, schema.text(' ')]);
  tr.setSelection(TextSelection.create(tr.doc, found.from + 2));
  view.dispatch(tr.scrollIntoView());
  return true;
}

// Backspace and Delete remove a whole atom next to an empty selection.
function atomDeletion(view: EditorView, event: KeyboardEvent): boolean {
  const { selection } = view.state;
  if (!selection.empty || (event.key !== 'Backspace' && event.key !== 'Delete')) return false;
  const backwards = event.key === 'Backspace';
  const neighbour: ProseMirrorNode | null | undefined = backwards ? selection.$from.nodeBefore : selection.$from.nodeAfter;
  if (!neighbour || !neighbour.isAtom || neighbour.isText) return false;
  const from = backwards ? selection.from - neighbour.nodeSize : selection.from;
  view.dispatch(view.state.tr.delete(from, from + neighbour.nodeSize).scrollIntoView());
  return true;
}

function handleKey(view: EditorView, event: KeyboardEvent, context: EditorKeyContext): boolean {
  if (event.isComposing || view.composing) return false;
  if (context.slashKey(event)) return true;
  if (timeEntryKey(view, event, context)) return true;
  if (event.key === 'Enter') {
    if (event.shiftKey) return splitBlock(view.state, view.dispatch);
    if (!plainKey(event)) return false;
    context.submit();
    return true;
  }
  if (atomDeletion(view, event)) return true;
  if (event.key === '@') setTimeout(() => context.mention(), 0);
  return false;
}

export const composerKeysKey = new PluginKey('kivComposerKeys');

export function composerKeys(context: () => EditorKeyContext) {
  return Extension.create({
    name: 'kivComposerKeys',
    priority: 1000,
    addProseMirrorPlugins() {
      return [
        new Plugin({
          key: composerKeysKey,
          props: {
            handleKeyDown: (view, event) => handleKey(view, event, context()),
            handleClickOn: (view, _position, node, nodePosition) => {
              if (node.type.name !== REFERENCE_NODE) return false;
              const element = view.nodeDOM(nodePosition);
              if (element instanceof HTMLElement) context().clickReference(node.attrs.reference, element);
              return false;
            },
          },
        }),
      ];
    },
  });
}
