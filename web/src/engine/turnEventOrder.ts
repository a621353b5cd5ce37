// The order in which a turn handles the harness's events. Events carry a generation and a
// sequence; whatever the stream already passed is dropped. On the webview route the core
// delivers in order, so each new event is handled at once; on the host route events may
// arrive out of order, so they wait in a buffer until the one before them has been handled.
// The cursor lives on the session's record, so a later turn reads on from where this one
// stopped; it is moved before each event is handled.
import type { HarnessEvent } from './harnessSessions';
import type { StreamCursor } from './liveSessions';

export interface CursorHolder {
  cursor?: StreamCursor;
}

export class TurnEventOrder {
  private readonly waiting = new Map<number, HarnessEvent>();

  constructor(private readonly holder: CursorHolder) {}

  // Takes one event; `reorders` says whether the host route (which may reorder) is in use.
  accept(event: HarnessEvent, reorders: boolean, handle: (event: HarnessEvent) => void): void {
    const { generation, sequence } = event;
    if (typeof generation !== 'number' || typeof sequence !== 'number') return handle(event);
    const cursor = this.holder.cursor;
    if (cursor && (generation < cursor.generation || (generation === cursor.generation && sequence <= cursor.sequence))) return;
    if (!reorders) {
      this.holder.cursor = { generation, sequence };
      return handle(event);
    }
    if (!cursor || cursor.generation !== generation) {
      this.waiting.clear();
      this.holder.cursor = { generation, sequence: sequence - 1 };
    }
    this.waiting.set(sequence, event);
    for (let next = this.waitingAfter(); next; next = this.waitingAfter()) {
      this.waiting.delete(next.sequence as number);
      this.holder.cursor = { generation, sequence: next.sequence as number };
      handle(next);
    }
  }

  private waitingAfter(): HarnessEvent | undefined {
    return this.waiting.get(this.holder.cursor!.sequence + 1);
  }
}
