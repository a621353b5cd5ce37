// The page's only ways into the core and onto the event bus.
import { toBackendError } from './backendError';
import { currentTransport } from './host';
import type { CommandArgs, EventRecord } from './transport';

export { hasDesktopHost } from './host';
export type { CommandArgs, EventRecord } from './transport';

export const DESKTOP_HOST_UNAVAILABLE = 'Desktop host unavailable.';

// Invokes a command of the core; a failure rejects with the value the command returned.
export function callCommand<T = unknown>(cmd: string, args: CommandArgs = {}): Promise<T> {
  const transport = currentTransport();
  if (!transport) return Promise.reject(new Error(DESKTOP_HOST_UNAVAILABLE));
  return transport.invoke(cmd, args) as Promise<T>;
}

// As `callCommand`, with a backend error envelope turned into a `KivBackendCommandError`.
export async function callBackendCommand<T = unknown>(cmd: string, args: CommandArgs = {}): Promise<T> {
  try {
    return await callCommand<T>(cmd, args);
  } catch (error) {
    throw toBackendError(error) ?? error;
  }
}

// Subscribes to a bus event, from any source or only from the window with `windowLabel`.
// The returned function removes the handler here and tells the bus to stop delivering.
export async function listenEvent(
  event: string,
  handler: (record: EventRecord) => void,
  windowLabel?: string,
): Promise<() => void> {
  const transport = currentTransport();
  if (!transport) return () => {};
  const remove = transport.listen(event, (record) => {
    if (windowLabel === undefined || record.windowLabel === windowLabel) handler(record);
  });
  const target = windowLabel === undefined ? { kind: 'Any' } : { kind: 'WebviewWindow', label: windowLabel };
  let eventId: unknown;
  try {
    eventId = await transport.invoke('plugin:event|listen', { event, target });
  } catch (error) {
    remove();
    throw error;
  }
  return () => {
    remove();
    transport.invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  };
}

// Emits a bus event to every window, this one included.
export async function emitEvent(event: string, payload?: unknown): Promise<void> {
  await callCommand('plugin:event|emit', { event, payload: payload ?? null });
}
