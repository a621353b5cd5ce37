// The SlashMenu's state inside the editor: the slash query at the caret, the entries it
// matches (enabled skills, then plugin commands), the highlighted entry, the "/" closed with
// Escape, and picking an entry into the document.
import { useMemo, useRef, useState } from 'react';
import type { Editor } from '@tiptap/react';
import type { EditorState } from '@tiptap/pm/state';
import { TextSelection } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';
import { hasDesktopHost } from '../../bridge/bridge';
import { slashQuery } from './caretQueries';
import { orderByQuery, skillToken, type ComposerSkill, type QueryEntry } from './composerSkills';
import { SKILL_NODE, textBeforeCaret } from './editorValue';
import { loadPluginCommands, type PluginCommand } from './pluginCommands';

export const SLASH_MENU_LIMIT = 8;
const BLUR_CLOSE_MS = 150;

export interface SlashRange {
  query: string;
  // Document positions of the "/" and of the caret.
  from: number;
  to: number;
}

export type SlashEntry = QueryEntry & ({ skill: ComposerSkill; command?: undefined } | { command: PluginCommand; skill?: undefined });

export function slashAtCaret(state: EditorState): SlashRange | undefined {
  const { selection } = state;
  if (!selection.empty || !selection.$from.parent.isTextblock) return undefined;
  const { $from } = selection;
  const found = slashQuery(textBeforeCaret($from.parent, $from.parentOffset));
  return found ? { query: found.text, from: $from.start() + found.start, to: selection.from } : undefined;
}

// Replaces the "/" and its query by a skill chip or the command's text, and a blank.
export function pickSlashEntry(view: EditorView, range: SlashRange, entry: SlashEntry): void {
  const { schema } = view.state;
  const tr = view.state.tr;
  if (entry.skill) {
    tr.replaceWith(range.from, range.to, [schema.nodes[SKILL_NODE].create({ skill: skillToken(entry.skill) }), schema.text(' ')]);
    tr.setSelection(TextSelection.create(tr.doc, range.from + 2));
  } else {
    const text = `${entry.command.command} `;
    tr.insertText(text, range.from, range.to);
    tr.setSelection(TextSelection.create(tr.doc, range.from + text.length));
  }
  view.dispatch(tr.scrollIntoView());
}

export interface SlashMenuModel {
  range: SlashRange | null;
  entries: SlashEntry[];
  highlighted: number;
  pluginsFailed: boolean;
  // Whether any skill or plugin command exists at all.
  anyEntries: boolean;
}

export function useSlashMenu(skillOptions: readonly ComposerSkill[], onSlashOpen: (() => void) | undefined) {
  const [range, setRange] = useState<SlashRange | null>(null);
  const [highlighted, setHighlighted] = useState(0);
  const [plugins, setPlugins] = useState<{ commands: PluginCommand[]; failed: boolean }>({ commands: [], failed: false });
  const suppressed = useRef<number | null>(null);
  const current = useRef<SlashRange | null>(null);
  const loads = useRef(0);
  const onOpen = useRef(onSlashOpen);
  onOpen.current = onSlashOpen;

  const entries = useMemo(() => {
    if (!range) return [];
    const all: SlashEntry[] = [
      ...skillOptions.map((skill) => ({ ...skill, skill })),
      ...plugins.commands.map((command) => ({ ...command, command })),
    ];
    return orderByQuery(all, range.query).slice(0, SLASH_MENU_LIMIT);
  }, [range, skillOptions, plugins]);

  const show = (next: SlashRange | null) => {
    const previous = current.current;
    current.current = next;
    if (next && !previous) {
      onOpen.current?.();
      const load = ++loads.current;
      setPlugins({ commands: [], failed: false });
      if (hasDesktopHost()) {
        void loadPluginCommands().then((list) => {
          if (load === loads.current) setPlugins(list);
        });
      }
    }
    if (!next || !previous || next.query !== previous.query) setHighlighted(0);
    setRange(next);
  };

  const model: SlashMenuModel = {
    range,
    entries,
    highlighted: Math.min(highlighted, Math.max(0, entries.length - 1)),
    pluginsFailed: plugins.failed,
    anyEntries: skillOptions.length > 0 || plugins.commands.length > 0,
  };

  return {
    model,
    // Follows the caret after every edit and selection change.
    update(state: EditorState) {
      const found = slashAtCaret(state);
      if (!found || (suppressed.current !== null && suppressed.current !== found.from)) suppressed.current = null;
      show(found && suppressed.current === null ? found : null);
    },
    // The menu's keys; true when it used the key.
    handleKey(view: EditorView, event: KeyboardEvent): boolean {
      const open = current.current;
      if (!open) return false;
      const plain = !event.shiftKey && !event.altKey && !event.ctrlKey && !event.metaKey;
      if (event.key === 'Escape') {
        suppressed.current = open.from;
        show(null);
        return true;
      }
      if (entries.length === 0) return false;
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        const step = event.key === 'ArrowDown' ? 1 : -1;
        setHighlighted((model.highlighted + step + entries.length) % entries.length);
        return true;
      }
      if ((event.key === 'Enter' || event.key === 'Tab') && plain) {
        pickSlashEntry(view, open, entries[model.highlighted]);
        return true;
      }
      return false;
    },
    pick(editor: Editor, index: number) {
      const open = current.current;
      if (open && entries[index]) pickSlashEntry(editor.view, open, entries[index]);
    },
    highlight: setHighlighted,
    // Closes the menu shortly after the editor loses focus, unless it came back.
    blurred(editor: Editor) {
      setTimeout(() => {
        if (!editor.isDestroyed && !editor.isFocused) show(null);
      }, BLUR_CLOSE_MS);
    },
  };
}
