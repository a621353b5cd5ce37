// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { Modal } from './Modal';
import { FOCUS_HOME_ATTRIBUTE } from './focusReturn';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('modal dialog', () => {
  const draw = (open: boolean, onClose = vi.fn(), onExited = vi.fn()) => (
    <Modal open={open} labelledBy="title" onClose={onClose} onExited={onExited}>
      <h2 id="title">Record</h2>
      <button type="button">inside</button>
    </Modal>
  );

  it('sits at the end of the body and asks to close on Escape and on the backdrop only', () => {
    const onClose = vi.fn();
    render(draw(true, onClose));
    const dialog = document.body.lastElementChild as HTMLDialogElement;
    expect(dialog.tagName).toBe('DIALOG');
    expect(dialog.getAttribute('aria-labelledby')).toBe('title');
    const cancel = new Event('cancel', { cancelable: true });
    dialog.dispatchEvent(cancel);
    expect(cancel.defaultPrevented).toBe(true);
    fireEvent.mouseDown(dialog.querySelector('button') as Element);
    fireEvent.mouseDown(dialog);
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('turns inert at once on close and leaves after the fast motion time', () => {
    vi.useFakeTimers();
    const onExited = vi.fn();
    const view = render(draw(true, vi.fn(), onExited));
    view.rerender(draw(false, vi.fn(), onExited));
    const dialog = document.querySelector('dialog') as HTMLDialogElement;
    expect(dialog.getAttribute('data-kiv-open')).toBe('false');
    expect(dialog.querySelector('.kiv-modal-panel')?.hasAttribute('inert')).toBe(true);
    act(() => vi.advanceTimersByTime(119));
    expect(onExited).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onExited).toHaveBeenCalledTimes(1);
    expect(document.querySelector('dialog')).toBeNull();
  });

  describe('gives the focus back when it goes', () => {
    // The page around the dialog: the control that opens it and the composer's input, the
    // page's focus home.
    function page() {
      const opener = document.createElement('button');
      const home = document.createElement('div');
      home.tabIndex = 0;
      home.setAttribute(FOCUS_HOME_ATTRIBUTE, '');
      document.body.append(opener, home);
      return { opener, home };
    }
    afterEach(() => document.body.replaceChildren());

    it.each([
      ['closed: to the opener', { focusOpener: true, removeOpener: false, unmount: false }, 'opener'],
      ['removed while shown: to the opener', { focusOpener: true, removeOpener: false, unmount: true }, 'opener'],
      ['closed after its opener left the page: to the focus home', { focusOpener: true, removeOpener: true, unmount: false }, 'home'],
      ['opened with nothing focused, then removed: to the focus home', { focusOpener: false, removeOpener: false, unmount: true }, 'home'],
    ])('%s', (_name, { focusOpener, removeOpener, unmount }, expected) => {
      vi.useFakeTimers();
      const { opener, home } = page();
      if (focusOpener) opener.focus();
      const view = render(draw(true));
      (document.querySelector('dialog button') as HTMLButtonElement).focus();
      if (removeOpener) opener.remove();
      if (unmount) view.unmount();
      else {
        view.rerender(draw(false));
        act(() => vi.advanceTimersByTime(120));
      }
      expect(document.querySelector('dialog')).toBeNull();
      expect(document.activeElement).toBe(expected === 'opener' ? opener : home);
    });
  });
});
