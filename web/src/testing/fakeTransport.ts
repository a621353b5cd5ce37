// A stand-in for the desktop shell in unit tests: records every call and answers through
// a responder the test supplies.
import { installTransport } from '../bridge/host';
import type { CommandArgs, EventHandler, EventRecord, Transport } from '../bridge/transport';

export interface RecordedCall {
  cmd: string;
  args: CommandArgs;
}

export type Responder = (cmd: string, args: CommandArgs) => unknown | Promise<unknown>;

export interface FakeTransport extends Transport {
  calls: RecordedCall[];
  emit(record: EventRecord): void;
}

export function installFakeTransport(responder: Responder = () => null, windowLabel = 'main'): FakeTransport {
  const handlers = new Map<string, Set<EventHandler>>();
  const fake: FakeTransport = {
    windowLabel,
    calls: [],
    async invoke(cmd, args) {
      fake.calls.push({ cmd, args });
      return responder(cmd, args);
    },
    listen(event, handler) {
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return () => set.delete(handler);
    },
    channel: () => 1,
    emit(record) {
      for (const handler of handlers.get(record.event) ?? []) handler(record);
    },
  };
  installTransport(fake, 'native');
  return fake;
}

export function removeTransport(): void {
  installTransport(null);
}
