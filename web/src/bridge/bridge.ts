// The page's only way into the core: commands with one answer each, and events.
// Inside the desktop program the shell's script message handler carries the calls; in a
// browser the development host's HTTP bridge does.

export type CommandArgs = Record<string, unknown>;
export type EventHandler = (payload: unknown) => void;

export interface Transport {
  invoke(cmd: string, args: CommandArgs): Promise<unknown>;
  listen(event: string, handler: EventHandler): () => void;
  // A channel id to pass as an argument; the shell's messages on it reach the handler.
  channel(handler: EventHandler): number;
}

type Settle = { resolve: (value: unknown) => void; reject: (error: unknown) => void };

export interface NativeHost {
  webkit?: { messageHandlers?: { kiv?: { postMessage(message: string): void } } };
  __kivBridge?: NativeReceiver;
}

// What the shell calls back into: one answer per call id, events, and messages on the
// channels the page handed to a shell operation (a global shortcut's presses).
export interface NativeReceiver {
  settle(id: number, ok: boolean, value: unknown): void;
  event(name: string, payload: unknown): void;
  channel(id: number, message: unknown): void;
}

class Listeners {
  private readonly handlers = new Map<string, Set<EventHandler>>();

  add(event: string, handler: EventHandler): () => void {
    const set = this.handlers.get(event) ?? new Set<EventHandler>();
    set.add(handler);
    this.handlers.set(event, set);
    return () => set.delete(handler);
  }

  deliver(event: string, payload: unknown): void {
    for (const handler of this.handlers.get(event) ?? []) handler(payload);
  }
}

export function hasNativeHost(host: NativeHost): boolean {
  return typeof host.webkit?.messageHandlers?.kiv?.postMessage === 'function';
}

export function createNativeTransport(host: NativeHost): Transport {
  const pending = new Map<number, Settle>();
  const listeners = new Listeners();
  const channels = new Map<number, EventHandler>();
  let nextId = 1;
  host.__kivBridge = {
    settle(id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value);
      else call.reject(value);
    },
    event(name, payload) {
      listeners.deliver(name, payload);
    },
    channel(id, message) {
      channels.get(id)?.(message);
    },
  };
  return {
    invoke(cmd, args) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        host.webkit!.messageHandlers!.kiv!.postMessage(JSON.stringify({ id, cmd, args }));
      });
    },
    listen: (event, handler) => listeners.add(event, handler),
    channel(handler) {
      const id = nextId++;
      channels.set(id, handler);
      return id;
    },
  };
}

export interface HttpBridgeOptions {
  origin: string;
  token: string;
  window: string;
  fetch: typeof fetch;
  // Opens the event stream at the address and calls back with each message's data.
  openEvents?: (url: string, onData: (data: string) => void) => void;
}

export function createHttpTransport(options: HttpBridgeOptions): Transport {
  const listeners = new Listeners();
  let streaming = false;
  const startEvents = () => {
    if (streaming || !options.openEvents) return;
    streaming = true;
    options.openEvents(`${options.origin}/__kiv/events?token=${encodeURIComponent(options.token)}`, (data) => {
      const { event, payload } = JSON.parse(data) as { event: string; payload: unknown };
      listeners.deliver(event, payload);
    });
  };
  return {
    async invoke(cmd, args) {
      const response = await options.fetch(`${options.origin}/__kiv/invoke`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${options.token}` },
        body: JSON.stringify({ cmd, args, window: options.window }),
      });
      const answer = (await response.json()) as { ok: boolean; value?: unknown; error?: unknown };
      if (answer.ok) return answer.value ?? null;
      throw answer.error;
    },
    listen(event, handler) {
      startEvents();
      return listeners.add(event, handler);
    },
    // The development host offers no shell operation that sends on a channel.
    channel: () => 0,
  };
}

// The token the development host printed, handed to the page as ?token= once and kept for
// the tab's later navigations.
const TOKEN_KEY = 'kiv.devhost.token.v1';

function browserTransport(): Transport {
  const host = window as unknown as NativeHost;
  if (hasNativeHost(host)) return createNativeTransport(host);
  const params = new URLSearchParams(window.location.search);
  const token = params.get('token') ?? window.sessionStorage.getItem(TOKEN_KEY) ?? '';
  if (token) window.sessionStorage.setItem(TOKEN_KEY, token);
  return createHttpTransport({
    origin: window.location.origin,
    token,
    window: params.get('mode') === 'quick-kiv' ? 'quick-kiv' : 'main',
    fetch: window.fetch.bind(window),
    openEvents: (url, onData) => {
      new EventSource(url).onmessage = (message) => onData(String(message.data));
    },
  });
}

let transport: Transport | null = null;

function current(): Transport {
  transport ??= browserTransport();
  return transport;
}

export function hasDesktopHost(): boolean {
  return hasNativeHost(window as unknown as NativeHost);
}

export function callCommand<T = unknown>(cmd: string, args: CommandArgs = {}): Promise<T> {
  return current().invoke(cmd, args) as Promise<T>;
}

export function listenEvent(event: string, handler: EventHandler): () => void {
  return current().listen(event, handler);
}

export function createChannel(handler: EventHandler): number {
  return current().channel(handler);
}
