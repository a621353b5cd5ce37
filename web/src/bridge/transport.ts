// The two carriers of the page's calls and events. Inside the desktop program the shell's
// script message handler carries the calls; in a browser the development host's HTTP
// bridge does. Everything above this file sees one `Transport`, and only values within
// the page's depth limit.
import { boundDepth, parseBoundedJson } from './boundedDepth';

export type CommandArgs = Record<string, unknown>;

// One event as the page receives it: its name, its payload and, for an event another
// page emitted, the label of that page's window.
export interface EventRecord {
  event: string;
  payload: unknown;
  windowLabel?: string;
}
export type EventHandler = (record: EventRecord) => void;
export type ChannelHandler = (message: unknown) => void;

export interface Transport {
  // The label of the window this page runs in ("main" or "quick-kiv").
  readonly windowLabel: string;
  invoke(cmd: string, args: CommandArgs): Promise<unknown>;
  // Local delivery of every event that reaches this page; returns the removal.
  listen(event: string, handler: EventHandler): () => void;
  // A channel id to pass as an argument; the shell's messages on it reach the handler.
  channel(handler: ChannelHandler): number;
}

type Settle = { resolve: (value: unknown) => void; reject: (error: unknown) => void };

export interface NativeHost {
  webkit?: { messageHandlers?: { kiv?: { postMessage(message: string): void } } };
  __kivBridge?: NativeReceiver;
}

// What the shell calls back into: one answer per call id, events (with the emitting
// window's label when a page emitted them), and messages on the channels the page handed
// to a shell operation (a global shortcut's presses).
export interface NativeReceiver {
  settle(id: number, ok: boolean, value: unknown): void;
  event(name: string, payload: unknown, source?: string): void;
  channel(id: number, message: unknown): void;
}

class Listeners {
  private readonly handlers = new Map<string, Set<EventHandler>>();
  private readonly channels = new Map<number, ChannelHandler>();
  private nextChannel = 1;

  add(event: string, handler: EventHandler): () => void {
    const set = this.handlers.get(event) ?? new Set<EventHandler>();
    set.add(handler);
    this.handlers.set(event, set);
    return () => set.delete(handler);
  }

  deliver(record: EventRecord): void {
    for (const handler of [...(this.handlers.get(record.event) ?? [])]) handler(record);
  }

  openChannel(handler: ChannelHandler): number {
    const id = this.nextChannel++;
    this.channels.set(id, handler);
    return id;
  }

  sendOnChannel(id: number, message: unknown): void {
    this.channels.get(id)?.(message);
  }
}

export function hasNativeHost(host: NativeHost): boolean {
  return typeof host.webkit?.messageHandlers?.kiv?.postMessage === 'function';
}

export function createNativeTransport(host: NativeHost, windowLabel: string): Transport {
  const pending = new Map<number, Settle>();
  const listeners = new Listeners();
  let nextId = 1;
  host.__kivBridge = {
    settle(id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(boundDepth(value));
      else call.reject(boundDepth(value));
    },
    event(name, payload, source) {
      const bounded = boundDepth(payload);
      listeners.deliver(source ? { event: name, payload: bounded, windowLabel: source } : { event: name, payload: bounded });
    },
    channel(id, message) {
      listeners.sendOnChannel(id, boundDepth(message));
    },
  };
  return {
    windowLabel,
    invoke(cmd, args) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        host.webkit!.messageHandlers!.kiv!.postMessage(JSON.stringify({ id, cmd, args }));
      });
    },
    listen: (event, handler) => listeners.add(event, handler),
    channel: (handler) => listeners.openChannel(handler),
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

// The development host's stream carries events ({event, payload, source?}) and channel
// messages ({channel, message}) for this window.
export function createHttpTransport(options: HttpBridgeOptions): Transport {
  const listeners = new Listeners();
  let streaming = false;
  const startEvents = () => {
    if (streaming || !options.openEvents) return;
    streaming = true;
    const query = `token=${encodeURIComponent(options.token)}&window=${encodeURIComponent(options.window)}`;
    options.openEvents(`${options.origin}/__kiv/events?${query}`, (data) => {
      const message = parseBoundedJson(data) as { event?: string; payload?: unknown; source?: string; channel?: number; message?: unknown };
      if (typeof message.channel === 'number') {
        listeners.sendOnChannel(message.channel, message.message);
      } else if (typeof message.event === 'string') {
        const record: EventRecord = { event: message.event, payload: message.payload ?? null };
        if (message.source) record.windowLabel = message.source;
        listeners.deliver(record);
      }
    });
  };
  return {
    windowLabel: options.window,
    async invoke(cmd, args) {
      const response = await options.fetch(`${options.origin}/__kiv/invoke`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${options.token}` },
        body: JSON.stringify({ cmd, args, window: options.window }),
      });
      const answer = boundDepth((await response.json()) as { ok: boolean; value?: unknown; error?: unknown });
      if (answer.ok) return answer.value ?? null;
      throw answer.error;
    },
    listen(event, handler) {
      startEvents();
      return listeners.add(event, handler);
    },
    channel(handler) {
      startEvents();
      return listeners.openChannel(handler);
    },
  };
}
