// Finds the page's carrier once: the desktop shell's native bridge, or the development
// host's HTTP bridge when the page was opened with its token. Tests install their own.
import { createHttpTransport, createNativeTransport, hasNativeHost, type NativeHost, type Transport } from './transport';
import { windowLabelOf, windowModeOf } from './windowMode';

export type HostKind = 'native' | 'http' | 'none';

// The development host's per-run token, handed to the page as ?token= once and kept in the
// tab's session storage for its later navigations and reloads.
const DEV_HOST_TOKEN_KEY = 'kiv.devhost.token.v1';

let installed: { transport: Transport | null; kind: HostKind } | null = null;

function browserHost(): { transport: Transport | null; kind: HostKind } {
  if (typeof window === 'undefined') return { transport: null, kind: 'none' };
  const label = windowLabelOf(windowModeOf(window.location.search, window.location.pathname));
  const host = window as unknown as NativeHost;
  if (hasNativeHost(host)) return { transport: createNativeTransport(host, label), kind: 'native' };
  const params = new URLSearchParams(window.location.search);
  let token = params.get('token') ?? '';
  try {
    if (token) window.sessionStorage.setItem(DEV_HOST_TOKEN_KEY, token);
    else token = window.sessionStorage.getItem(DEV_HOST_TOKEN_KEY) ?? '';
  } catch {
    // Without session storage the token of this address is all there is.
  }
  if (!token) return { transport: null, kind: 'none' };
  const transport = createHttpTransport({
    origin: window.location.origin,
    token,
    window: label,
    fetch: window.fetch.bind(window),
    openEvents: (url, onData) => {
      new EventSource(url).onmessage = (message) => onData(String(message.data));
    },
  });
  return { transport, kind: 'http' };
}

function current(): { transport: Transport | null; kind: HostKind } {
  installed ??= browserHost();
  return installed;
}

// Replaces the carrier; `null` means "no desktop host". Used by tests.
export function installTransport(transport: Transport | null, kind: HostKind = transport ? 'native' : 'none'): void {
  installed = { transport, kind };
}

export function currentTransport(): Transport | null {
  return current().transport;
}

export function hostKind(): HostKind {
  return current().kind;
}

export function hasDesktopHost(): boolean {
  return current().transport !== null;
}

const isLoopback = (url: URL) => url.hostname === '127.0.0.1' || url.hostname === 'localhost' || url.hostname === '[::1]';
// The core's rule for this machine's addresses: all of 127.0.0.0/8 besides.
const isLocalMachine = (url: URL) => isLoopback(url) || /^127\.\d+\.\d+\.\d+$/.test(url.hostname);

// The backend the page's address names in its `backend` query, replacing the build's
// address. Inside the desktop shell the address is the shell's own, naming the server the
// program was started with: plain HTTP on this machine, or any HTTPS address. On the
// development host's bridge it is the tab's loopback plain-HTTP address.
export function backendUrlOverride(search: string = typeof window === 'undefined' ? '' : window.location.search): string | undefined {
  const kind = hostKind();
  if (kind === 'none') return undefined;
  const value = new URLSearchParams(search).get('backend');
  if (!value) return undefined;
  try {
    const url = new URL(value);
    if (url.username || url.password) return undefined;
    if (kind === 'http') return url.protocol === 'http:' && isLoopback(url) ? url.origin : undefined;
    if (url.search || url.hash || !(url.protocol === 'https:' || (url.protocol === 'http:' && isLocalMachine(url)))) return undefined;
    return `${url.origin}${url.pathname}`.replace(/\/+$/, '');
  } catch {
    return undefined;
  }
}
