import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ShortcutEvent } from '../bridge/shellServices';
import { QuickShortcut } from './quickShortcut';

// A shell that records every call in order and keeps the registered accelerators.
function recordingShell({ failRegister = false } = {}) {
  const calls: string[] = [];
  const registered = new Map<string, (event: ShortcutEvent) => void>();
  let shown = 0;
  const shell = {
    hasHost: () => true,
    async isRegistered(accelerator: string) {
      calls.push(`is:${accelerator}`);
      return registered.has(accelerator);
    },
    async register(accelerator: string, handler: (event: ShortcutEvent) => void) {
      calls.push(`register:${accelerator}`);
      await new Promise((resolve) => setTimeout(resolve, 5));
      if (failRegister) throw new Error('taken by another program');
      registered.set(accelerator, handler);
    },
    async unregister(accelerator: string) {
      calls.push(`unregister:${accelerator}`);
      registered.delete(accelerator);
    },
    async showQuickWindow() {
      shown += 1;
    },
  };
  return { shell, calls, registered, shown: () => shown };
}

afterEach(() => vi.restoreAllMocks());

describe('QuickShortcut', () => {
  it('unregisters the old accelerator before registering a changed one, in call order', async () => {
    const { shell, calls, registered } = recordingShell();
    const shortcut = new QuickShortcut(shell);
    void shortcut.register(' CommandOrControl+Shift+Space ');
    void shortcut.register('CommandOrControl+Shift+Space');
    await shortcut.register('Alt+K');
    expect(calls).toEqual([
      'is:CommandOrControl+Shift+Space',
      'register:CommandOrControl+Shift+Space',
      'is:CommandOrControl+Shift+Space',
      'unregister:CommandOrControl+Shift+Space',
      'is:Alt+K',
      'register:Alt+K',
    ]);
    expect([...registered.keys()]).toEqual(['Alt+K']);
    await shortcut.unregister();
    await shortcut.register('');
    expect(registered.size).toBe(0);
    expect(calls.slice(6)).toEqual(['is:Alt+K', 'unregister:Alt+K']);
  });

  it('opens the Quick window on a press, never on a release', async () => {
    const { shell, registered, shown } = recordingShell();
    await new QuickShortcut(shell).register('Alt+K');
    const handler = registered.get('Alt+K')!;
    handler({ shortcut: 'Alt+K', state: 'Released' });
    expect(shown()).toBe(0);
    handler({ shortcut: 'Alt+K', state: 'Pressed' });
    handler({ shortcut: 'Alt+K' } as ShortcutEvent);
    expect(shown()).toBe(2);
  });

  it('adopts an accelerator the shell already holds without registering it again', async () => {
    const { shell, calls, registered } = recordingShell();
    registered.set('Alt+K', () => {});
    await new QuickShortcut(shell).register('Alt+K');
    expect(calls).toEqual(['is:Alt+K']);
  });

  it('remembers nothing after a failed registration and tries again on the next change', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { shell, calls } = recordingShell({ failRegister: true });
    const shortcut = new QuickShortcut(shell);
    await shortcut.register('Alt+K');
    expect(warn).toHaveBeenCalledWith('Failed to register Quick Kiv shortcut', expect.any(Error));
    await shortcut.register('Alt+K');
    expect(calls).toEqual(['is:Alt+K', 'register:Alt+K', 'is:Alt+K', 'register:Alt+K']);
  });

  it('does nothing without the desktop host', async () => {
    const { shell, calls } = recordingShell();
    await new QuickShortcut({ ...shell, hasHost: () => false }).register('Alt+K');
    expect(calls).toEqual([]);
  });
});
