// A shortcut shown as key caps, in the platform's own key names.

export interface NavigatorLike {
  platform?: string;
  userAgent?: string;
}

export function isMacPlatform(nav: NavigatorLike | undefined): boolean {
  if (!nav) return true;
  return /mac/i.test(nav.platform ?? '') || /mac/i.test(nav.userAgent ?? '');
}

// Whether shortcuts show the Mac's key names: by the platform the desktop host names
// ("darwin" or "macos"), and only while it names none by the web view's own platform.
export function usesMacKeys(hostPlatform: unknown, nav: NavigatorLike | undefined): boolean {
  if (typeof hostPlatform === 'string' && hostPlatform.trim() !== '') return /^(darwin|mac)/i.test(hostPlatform.trim());
  return nav ? isMacPlatform(nav) : false;
}

// The key that goes with Enter to send or approve: Command on the Mac, Control elsewhere.
export const commandKeyCap = (mac: boolean) => (mac ? '⌘' : 'Ctrl');

const KEY_NAMES: readonly [readonly string[], string, string][] = [
  [['commandorcontrol', 'cmdorctrl', 'commandorctrl', 'cmdorcontrol'], '⌘', 'Ctrl'],
  [['command', 'cmd', 'super', 'meta'], '⌘', 'Win'],
  [['control', 'ctrl'], '⌃', 'Ctrl'],
  [['shift'], '⇧', 'Shift'],
  [['alt', 'option'], '⌥', 'Alt'],
];

export function shortcutKeyCaps(accelerator: string, mac: boolean): string[] {
  return accelerator
    .split('+')
    .map((part) => part.trim())
    .filter((part) => part !== '')
    .map((part) => {
      const lower = part.toLowerCase();
      const known = KEY_NAMES.find(([names]) => names.includes(lower));
      if (known) return mac ? known[1] : known[2];
      return part.length === 1 ? part.toUpperCase() : part;
    });
}

export function KeyCaps({ accelerator, noneText, mac }: { accelerator: string; noneText: string; mac?: boolean }) {
  const caps = shortcutKeyCaps(accelerator, mac ?? isMacPlatform(typeof navigator === 'undefined' ? undefined : navigator));
  if (caps.length === 0) return <span>{noneText}</span>;
  return (
    <span className="kiv-key-caps">
      {caps.map((cap, index) => (
        <kbd key={index}>{cap}</kbd>
      ))}
    </span>
  );
}
