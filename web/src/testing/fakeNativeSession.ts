// A stand-in for the core's shared session store and the event bus in unit tests: the
// native generation rule (a write or clear names the generation it expects, and each one
// stamps a new generation), the page's own emits delivered back to it like the real bus,
// scripted backend commands, and calls that a test can hold and release.
import type { CommandArgs } from '../bridge/transport';
import { installFakeTransport, type FakeTransport } from './fakeTransport';

export const SESSION_CHANGED = 'Kiv session has changed';

type Handler = (args: CommandArgs) => unknown;

export interface HeldCall {
  // Resolves when the held command has been called.
  reached: Promise<void>;
  release(): void;
}

export interface FakeNativeSession {
  transport: FakeTransport;
  generation: number;
  session: Record<string, unknown> | null;
  // Backend commands by name, and replacements of the native ones; a command without a
  // handler fails.
  commands: Map<string, Handler>;
  // Holds the next call of the command until released.
  hold(cmd: string): HeldCall;
  callsOf(cmd: string): CommandArgs[];
  // Another window's announcement on the bus.
  announce(payload: unknown): void;
}

export function installFakeNativeSession(
  initial: { generation?: number; session?: Record<string, unknown> | null } = {},
): FakeNativeSession {
  const held = new Map<string, { release: Promise<void>; reached: () => void }>();
  const fake: FakeNativeSession = {
    transport: undefined as unknown as FakeTransport,
    generation: initial.generation ?? 0,
    session: initial.session ?? null,
    commands: new Map(),
    hold(cmd) {
      let release!: () => void;
      let reached!: () => void;
      const releasePromise = new Promise<void>((resolve) => (release = resolve));
      const reachedPromise = new Promise<void>((resolve) => (reached = resolve));
      held.set(cmd, { release: releasePromise, reached });
      return { reached: reachedPromise, release };
    },
    callsOf: (cmd) => fake.transport.calls.filter((call) => call.cmd === cmd).map((call) => call.args),
    announce(payload) {
      fake.transport.emit({ event: 'kiv-session-changed', payload, windowLabel: 'quick-kiv' });
    },
  };
  const expectGeneration = (expected: unknown) => {
    if (expected !== undefined && expected !== fake.generation) throw new Error(SESSION_CHANGED);
  };
  const native: Record<string, Handler> = {
    load_kiv_session: () => ({ session: fake.session, nativeSessionGeneration: fake.generation }),
    save_kiv_session: (args) => {
      const request = args.request as { session: Record<string, unknown>; expectedNativeSessionGeneration?: number };
      expectGeneration(request.expectedNativeSessionGeneration);
      fake.session = request.session;
      fake.generation += 1;
      return { ok: true, nativeSessionGeneration: fake.generation };
    },
    clear_kiv_session: (args) => {
      expectGeneration(args.expectedNativeSessionGeneration);
      const refreshToken = fake.session?.refreshToken;
      fake.session = null;
      fake.generation += 1;
      return { ok: true, nativeSessionGeneration: fake.generation, ...(refreshToken ? { refreshToken } : {}) };
    },
    'plugin:event|listen': () => 1,
    'plugin:event|unlisten': () => null,
    'plugin:event|emit': (args) => {
      queueMicrotask(() => fake.transport.emit({ event: String(args.event), payload: args.payload, windowLabel: 'main' }));
      return null;
    },
  };
  fake.transport = installFakeTransport(async (cmd, args) => {
    const hold = held.get(cmd);
    if (hold) {
      held.delete(cmd);
      hold.reached();
      await hold.release;
    }
    const handler = fake.commands.get(cmd) ?? native[cmd];
    if (!handler) throw new Error(`not scripted: ${cmd}`);
    return handler(args);
  });
  return fake;
}
