// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RefObject } from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { installStorage, memoryStorage } from '../../base/storage';
import { createWorkspaceStore, installWorkspaceStore, type WorkspaceStore } from '../../contracts/workspaceStore';
import { accountScopeFor, installAccountScope } from '../pageAccount';
import { useComposerEditorBindings } from './useComposerEditorBindings';

const DELAY_MS = 100;
let store: WorkspaceStore;

// A stand-in editor: a text field takes the handle's place, so focus and edits are real DOM.
function Composer({ focusKey, wanted }: { focusKey: string; wanted: boolean }) {
  const { editor, editorProps } = useComposerEditorBindings({ focus: { delayMs: DELAY_MS, key: focusKey, wanted } });
  return (
    <>
      <input
        aria-label="editor"
        ref={editor as unknown as RefObject<HTMLInputElement>}
        value={editorProps.value}
        onChange={(event) => editorProps.onChange(event.target.value, [], [])}
      />
      <input aria-label="elsewhere" />
    </>
  );
}

const editorField = () => screen.getByLabelText('editor');
const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));

beforeEach(() => {
  vi.useFakeTimers();
  installStorage(memoryStorage({}));
  installAccountScope(() => accountScopeFor('user-1', 'token'));
  store = createWorkspaceStore({ writesSettings: false });
  installWorkspaceStore(store);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('composer editor bindings', () => {
  it.each([
    ['takes the focus once the delay has passed', true, false, 'editor'],
    ['leaves focus the user moved meanwhile where it is', true, true, 'elsewhere'],
    ['does not take the focus when not wanted', false, false, 'body'],
  ])('%s', (_name, wanted, moveFocus, expected) => {
    render(<Composer focusKey="c1" wanted={wanted} />);
    wait(DELAY_MS - 1);
    expect(document.activeElement).not.toBe(editorField());
    if (moveFocus) screen.getByLabelText('elsewhere').focus();
    wait(1);
    const focused = document.activeElement;
    expect(focused === document.body ? 'body' : focused?.getAttribute('aria-label')).toBe(expected);
  });

  it('asks for the focus again only when the key changes', () => {
    const view = render(<Composer focusKey="c1" wanted={false} />);
    view.rerender(<Composer focusKey="c1" wanted />);
    wait(DELAY_MS);
    expect(document.activeElement).toBe(document.body);
    view.rerender(<Composer focusKey="c2" wanted />);
    wait(DELAY_MS);
    expect(document.activeElement).toBe(editorField());
  });

  it('shows the store\'s draft and writes edits back to it', () => {
    store.setState({ draft: 'fade in' });
    render(<Composer focusKey="c1" wanted={false} />);
    expect(editorField()).toHaveProperty('value', 'fade in');
    fireEvent.change(editorField(), { target: { value: 'fade out' } });
    expect(store.getState().draft).toBe('fade out');
    expect(editorField()).toHaveProperty('value', 'fade out');
  });
});
