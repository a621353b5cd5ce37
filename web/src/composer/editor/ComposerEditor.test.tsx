// @vitest-environment jsdom
import { createRef, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import type { Editor } from '@tiptap/core';
import type { SkillToken } from '../../stores/composerDraft';
import { ComposerEditor, type ComposerEditorHandle, type ComposerEditorProps } from './ComposerEditor';

afterEach(cleanup);

interface Draft {
  value: string;
  references: unknown[];
  skills: SkillToken[];
}

// A caller that owns the draft the way the dock does; `setDraft` changes it from outside.
function mount(initial: Partial<Draft> = {}, extra: Partial<ComposerEditorProps> = {}) {
  const changes: Draft[] = [];
  const submitted: string[] = [];
  let setDraft: (draft: Draft) => void = () => {};
  const handle = createRef<ComposerEditorHandle>();
  function Host() {
    const [draft, set] = useState<Draft>({ value: '', references: [], skills: [], ...initial });
    setDraft = set;
    return (
      <ComposerEditor
        ref={handle}
        {...draft}
        placeholder="Describe"
        onChange={(value, references, skills) => {
          changes.push({ value, references, skills });
          set({ value, references, skills });
        }}
        onSubmit={(value) => submitted.push(value)}
        {...extra}
      />
    );
  }
  render(<Host />);
  const dom = document.querySelector('.kiv-composer-input') as HTMLElement & { editor: Editor };
  const editor = dom.editor;
  const key = (init: KeyboardEventInit) =>
    act(() => {
      dom.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
    });
  const type = (text: string) =>
    act(() => {
      editor.commands.insertContent(text);
    });
  return { changes, submitted, editor, key, type, handle, setDraft: (draft: Draft) => act(() => setDraft(draft)) };
}

const skill: SkillToken = { id: 'skill:storyboard:1', name: 'storyboard', displayName: 'Storyboard', displayText: '/[Skill](Storyboard)' };
const comp = { id: 'comp:Main:1', type: 'comp', kind: 'comp', compName: 'Main', displayText: '@[Comp](Main)', target: { comp: { id: 7 } } };

describe('ComposerEditor', () => {
  it('reports edits, submits on Enter and splits paragraphs on Shift+Enter', () => {
    const view = mount();
    view.type('Make it');
    view.key({ key: 'Enter', shiftKey: true });
    view.type('pop');
    expect(view.changes.at(-1)?.value).toBe('Make it\npop');
    view.key({ key: 'Enter' });
    expect(view.submitted).toEqual(['Make it\npop']);
  });

  it('builds chips from the draft and removes a whole chip with Backspace', () => {
    const view = mount({ value: 'use /[Skill](Storyboard)', skills: [skill] });
    expect(screen.getByText('Storyboard')).toBeTruthy();
    act(() => {
      view.editor.commands.setTextSelection(view.editor.state.doc.content.size - 1);
    });
    view.key({ key: 'Backspace' });
    expect(view.changes.at(-1)).toEqual({ value: 'use ', references: [], skills: [] });
  });

  it('applies outside changes and never reports an outside clear', () => {
    const view = mount({ value: 'hello' });
    view.setDraft({ value: 'hello @[Comp](Main) ', references: [comp], skills: [] });
    expect(screen.getByText('[合成] Main')).toBeTruthy();
    expect(view.editor.state.selection.from).toBe(view.editor.state.doc.content.size - 1);
    const reported = view.changes.length;
    view.setDraft({ value: '', references: [], skills: [] });
    expect(view.editor.getText()).toBe('');
    expect(view.changes.length).toBe(reported);
  });

  it.each([
    ['"@t 36f" and Space make a time chip and a blank', '@t 36f', { key: ' ' }, '@[Comp](Main)/[Time](1.5s-1.5s) ', null],
    ['a bare "@t" and Space is left to typing', '@t', { key: ' ' }, '@t', null],
    ['a bare "@t" and Enter shows the hint and sends nothing', '@t', { key: 'Enter' }, '@t', 'Enter @t 1:12-2:00 or @t 36f, then Space, Tab or Enter to insert.'],
    ['an unreadable entry shows the hint', '@t 1:75', { key: 'Tab' }, '@t 1:75', 'Enter @t 1:12-2:00 or @t 36f, then Space, Tab or Enter to insert.'],
  ])('%s', (_name, typed, keyInit, value, error) => {
    const view = mount({}, { timeComp: { id: 7, name: 'Main', frameRate: 24 } });
    view.type(typed);
    view.key(keyInit);
    expect(view.changes.at(-1)?.value).toBe(value);
    expect(view.submitted).toEqual([]);
    expect(screen.queryByRole('alert')?.textContent ?? null).toBe(error);
  });

  it('asks for an active comp when none is known', () => {
    const view = mount();
    view.type('@t 36f');
    view.key({ key: ' ' });
    expect(screen.getByRole('alert').textContent).toBe('Open an active composition in AE before referencing time or a frame.');
  });

  it('calls onMention after an "@" is typed', async () => {
    const onMention = vi.fn();
    const view = mount({}, { onMention });
    view.key({ key: '@' });
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(onMention).toHaveBeenCalledTimes(1);
  });
});
