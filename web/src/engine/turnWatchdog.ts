// The inactivity watchdog of a turn: armed after each sign of activity while nothing is in
// flight, it fires when the harness stays silent for the current limit. The limit grows
// after a foreground tool succeeded (the agent may think longer about a result). Time and
// timers come from an injected clock so the watchdog can be driven in tests.
export interface TurnClock {
  now(): number;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
}

// The real clock; globals are read at each call so that test doubles installed later apply.
export const systemClock: TurnClock = {
  now: () => Date.now(),
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
};

export class TurnWatchdog {
  private timer: unknown;
  private lastActivity: number;

  constructor(
    public limit: number,
    private readonly onInactive: () => void,
    private readonly clock: TurnClock = systemClock,
  ) {
    this.lastActivity = clock.now();
  }

  // Notes activity and, when `arm` holds, starts a new countdown of the current limit.
  touch(arm: boolean): void {
    this.lastActivity = this.clock.now();
    this.stop();
    if (arm) this.timer = this.clock.setTimer(() => this.fire(), this.limit);
  }

  stop(): void {
    if (this.timer !== undefined) this.clock.clearTimer(this.timer);
    this.timer = undefined;
  }

  // Whether the last activity lies within the current limit.
  isRecent(): boolean {
    return this.clock.now() - this.lastActivity < this.limit;
  }

  private fire(): void {
    this.timer = undefined;
    this.onInactive();
  }
}
