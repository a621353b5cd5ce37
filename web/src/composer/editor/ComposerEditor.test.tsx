// @vitest-environment jsdom
import { createRef, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import type { Editor } from '@tiptap/core';
import type { SkillToken } from '../../stores/composerDraft';
import type { AeReference } from '../../stores/composerRecords';
import { installFakeTransport, removeTransport } from '../../testing/fakeTransport';
import type { ComposerSkill } from './composerSkills';
import { ComposerEditor, type ComposerEditorHandle, type ComposerEditorProps } from './ComposerEditor';

afterEach(() => {
  cleanup();
  removeTransport();
});

interface Draft {
  value: string;
  references: AeReference[];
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
  const paste = (data: Partial<DataTransfer>) =>
    act(() => {
      const event = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent;
      Object.defineProperty(event, 'clipboardData', { value: { files: [], items: [], types: [], getData: () => '', ...data } });
      dom.dispatchEvent(event);
    });
  return { changes, submitted, editor, key, type, paste, handle, setDraft: (draft: Draft) => act(() => setDraft(draft)) };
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

const skillOptions: ComposerSkill[] = [
  { name: 'storyboard', source: 'local', displayName: 'Storyboard', description: 'Plan shots', category: 'Planning', cover: null },
  { name: 'typewriter', source: 'local', displayName: 'Typewriter', description: 'Animate text', category: 'Text', cover: null },
];

const menuRows = () => Array.from(document.querySelectorAll('[data-kiv-slash-menu] [role=option]')).map((row) => row.querySelector('.kiv-slash-name')?.textContent);
const menuText = () => document.querySelector('[data-kiv-slash-menu]')?.textContent ?? null;

describe('SlashMenu', () => {
  it('lists the enabled skills, orders them by the query and says when nothing matches', () => {
    const onSlashOpen = vi.fn();
    const view = mount({}, { skillOptions, onSlashOpen });
    view.type('/');
    expect(menuRows()).toEqual(['Storyboard', 'Typewriter']);
    expect(onSlashOpen).toHaveBeenCalledTimes(1);
    view.type('text');
    expect(menuRows()).toEqual(['Typewriter']);
    view.type('zz');
    expect(menuText()).toContain('No matching Skills');
  });

  it('inserts the highlighted skill as a chip and a blank on Enter, without submitting', () => {
    const view = mount({}, { skillOptions });
    view.type('try /');
    view.key({ key: 'ArrowDown' });
    view.key({ key: 'Enter' });
    expect(view.submitted).toEqual([]);
    expect(view.changes.at(-1)?.value).toBe('try /[Skill](Typewriter) ');
    expect(view.changes.at(-1)?.skills.map((token) => token.name)).toEqual(['typewriter']);
    expect(menuText()).toBeNull();
  });

  it('stays closed after Escape for that "/", opens for a new one and closes past 40 characters', () => {
    const view = mount({}, { skillOptions });
    view.type('/st');
    view.key({ key: 'Escape' });
    view.type('ory');
    expect(menuText()).toBeNull();
    view.type(' /');
    expect(menuRows()).toHaveLength(2);
    view.type('x'.repeat(41));
    expect(menuText()).toBeNull();
  });

  it('adds plugin commands under their group, and a status line when a plugin cannot be read', async () => {
    installFakeTransport((cmd, args) => {
      if (cmd === 'plugin_list') return [{ name: 'cuts', enabled: true }, { name: 'off', enabled: false }, { name: 'broken', enabled: true }];
      if (cmd === 'plugin_details' && args.name === 'cuts') return { commands: [{ name: 'trim', displayName: 'Trim cuts', description: 'Trim' }] };
      throw new Error('unreadable');
    });
    const view = mount({}, { skillOptions });
    view.type('/');
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(menuRows()).toEqual(['Storyboard', 'Typewriter', 'Trim cuts']);
    expect(menuText()).toContain('插件指令');
    expect(menuText()).toContain('插件指令暂时无法读取，请重新打开菜单。');
    view.key({ key: 'ArrowUp' });
    view.key({ key: 'Tab' });
    expect(view.changes.at(-1)?.value).toBe('/cuts:trim ');
  });
});

describe('paste', () => {
  const png = () => new File([new Uint8Array([1, 2, 3])], 'shot.png', { type: 'image/png' });

  it.each([
    ['its own path', '/home/me/shot.png', ''],
    ['a file URL', 'file:///home/me/shot.png', ''],
    ['other text', 'look at this', 'look at this'],
  ])('attaches a pasted file and inserts text only when it is not %s', async (_name, text, inserted) => {
    const onAddAttachments = vi.fn();
    const view = mount({}, { attachmentsEnabled: true, onAddAttachments });
    const file = png();
    view.paste({ files: [file] as unknown as FileList, types: ['Files', 'text/plain'], getData: (type: string) => (type === 'text/plain' ? text : '') });
    expect(onAddAttachments).toHaveBeenCalledWith([file]);
    expect(view.editor.getText()).toBe(inserted);
  });

  it('drops files silently while attachments are off and inserts pasted lines as paragraphs', () => {
    const onAddAttachments = vi.fn();
    const view = mount({ value: 'ab' }, { onAddAttachments });
    act(() => {
      view.editor.commands.setTextSelection(2);
    });
    view.paste({ files: [png()] as unknown as FileList });
    expect(onAddAttachments).not.toHaveBeenCalled();
    view.paste({ types: ['text/plain'], getData: (type: string) => (type === 'text/plain' ? 'one\ntwo' : '') });
    expect(view.changes.at(-1)?.value).toBe('aone\ntwob');
  });
});
