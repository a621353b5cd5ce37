// The shell services the page calls directly, outside the program's own commands: the
// window, the opener, the folder picker and the global shortcut.
import { listenEvent } from './bridge';
import { command, type CommandName } from './command';
import { currentTransport } from './host';

// Window-local events the shell sends to one window only.
export const WINDOW_CLOSE_REQUESTED = 'kiv://close-requested';
export const WINDOW_FOCUS = 'kiv://focus';
export const WINDOW_BLUR = 'kiv://blur';

type WindowOperation = CommandName extends infer Name ? (Name extends `plugin:window|${infer Op}` ? Op : never) : never;

const windowOp = (op: WindowOperation) => () => command(`plugin:window|${op}`);

export const windowControls = {
  startDragging: windowOp('start_dragging'),
  close: windowOp('close'),
  destroy: windowOp('destroy'),
  minimize: windowOp('minimize'),
  maximize: windowOp('maximize'),
  unmaximize: windowOp('unmaximize'),
  hide: windowOp('hide'),
  isMaximized: () => command('plugin:window|is_maximized'),
};

// Runs `prepare` when the user asks to close this window, then destroys the window. While
// such a handler is registered the shell leaves the closing to the page.
export function onCloseRequested(prepare: () => Promise<void> | void): Promise<() => void> {
  return listenEvent(WINDOW_CLOSE_REQUESTED, () => {
    void (async () => {
      try {
        await prepare();
      } catch (error) {
        console.warn('Kiv: preparing to close failed', error);
      }
      await windowControls.destroy().catch((error: unknown) => console.warn('Kiv: closing the window failed', error));
    })();
  });
}

// Calls back with true when this window gains focus and false when it loses it.
export async function onFocusChanged(handler: (focused: boolean) => void): Promise<() => void> {
  const stopFocus = await listenEvent(WINDOW_FOCUS, () => handler(true));
  const stopBlur = await listenEvent(WINDOW_BLUR, () => handler(false)).catch((error: unknown) => {
    stopFocus();
    throw error;
  });
  return () => {
    stopFocus();
    stopBlur();
  };
}

export function onBlur(handler: () => void): Promise<() => void> {
  return listenEvent(WINDOW_BLUR, handler);
}

export const opener = {
  openUrl: (url: string, withProgram?: string) =>
    command('plugin:opener|open_url', withProgram ? { url, with: withProgram } : { url }),
  revealItems: (paths: string[]) => command('plugin:opener|reveal_item_in_dir', { paths }),
};

// A folder picker; resolves to the chosen folder or null when the user cancelled.
export function pickFolder(title: string): Promise<string | null> {
  return command('plugin:dialog|open', { options: { directory: true, multiple: false, title } });
}

export interface ShortcutEvent {
  shortcut: string;
  state: 'Pressed' | 'Released';
}

export const globalShortcut = {
  register(shortcut: string, handler: (event: ShortcutEvent) => void): Promise<void> {
    const transport = currentTransport();
    const channel = transport ? transport.channel((message) => handler(message as ShortcutEvent)) : 0;
    return command('plugin:global-shortcut|register', { shortcuts: [shortcut], handler: channel });
  },
  unregister: (shortcut: string) => command('plugin:global-shortcut|unregister', { shortcuts: [shortcut] }),
  isRegistered: (shortcut: string) => command('plugin:global-shortcut|is_registered', { shortcut }),
};
