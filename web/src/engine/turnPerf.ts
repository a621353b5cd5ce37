// The timing log of one turn: each phase as {phase, ms, sinceSendMs}, written as one
// "KIV_PERF_TURN " line to the console and to the core when developer mode is on.
import { command } from '../bridge/command';

export const PERF_LINE_PREFIX = 'KIV_PERF_TURN ';

export class TurnPerfLog {
  readonly startedAtMs: number;
  private readonly start: number;

  constructor(
    readonly enabled: boolean,
    private readonly now: () => number = () => performance.now(),
    wallClock: () => number = () => Date.now(),
  ) {
    this.start = now();
    this.startedAtMs = Math.round(wallClock());
  }

  mark(phase: string, from: number = this.start): void {
    const now = this.now();
    this.write({ phase, ms: now - from, sinceSendMs: now - this.start });
  }

  async wait<T>(phase: string, work: () => Promise<T>): Promise<T> {
    const began = this.now();
    try {
      return await work();
    } finally {
      this.mark(phase, began);
    }
  }

  execution(mode: string): void {
    this.write({ phase: 'execution', mode });
  }

  private write(record: Record<string, unknown>): void {
    if (!this.enabled) return;
    const line = PERF_LINE_PREFIX + JSON.stringify(record);
    console.info(line);
    command('perf_log_turn', { line }).catch(() => undefined);
  }
}
