// The developer performance registry: frame timings per metric name (the newest 500), with
// count, 50th and 95th percentiles and maximum, exposed as window.__KIV_PERF__ while the
// developer probe runs.

export const SAMPLE_LIMIT = 500;

export interface MetricSummary {
  count: number;
  p50: number;
  p95: number;
  max: number;
}

export interface PerfSnapshot {
  schemaVersion: 1;
  enabled: boolean;
  timeOrigin: number;
  capturedAt: string;
  unit: 'ms';
  sampleLimit: number;
  metrics: Record<string, MetricSummary>;
  jsHeapBytes: { used: number; total: number; limit: number } | null;
}

export interface FrameEnvironment {
  now(): number;
  nextFrame(callback: () => void): void;
  hidden(): boolean;
}

function percentile(sorted: readonly number[], fraction: number): number {
  return sorted[Math.max(0, Math.ceil(fraction * sorted.length) - 1)];
}

export class PerfRegistry {
  private enabled = false;
  private readonly samples = new Map<string, number[]>();
  // Bumped by a reset, so measurements begun before it are dropped.
  private epoch = 0;

  constructor(private readonly environment: FrameEnvironment) {}

  setEnabled(enabled: boolean): void {
    this.enabled = enabled;
    if (!enabled) this.reset();
  }

  record(name: string, ms: number): void {
    if (!this.enabled || !Number.isFinite(ms)) return;
    const list = this.samples.get(name) ?? [];
    list.push(ms);
    if (list.length > SAMPLE_LIMIT) list.splice(0, list.length - SAMPLE_LIMIT);
    this.samples.set(name, list);
  }

  reset(): void {
    this.samples.clear();
    this.epoch += 1;
  }

  // Measurements begun so far are dropped; the samples stay.
  dropPending(): void {
    this.epoch += 1;
  }

  // Measures from `start` to the second animation frame after it.
  measureFrame(name: string, start: number = this.environment.now()): void {
    if (!this.enabled) return;
    const epoch = this.epoch;
    this.environment.nextFrame(() =>
      this.environment.nextFrame(() => {
        if (epoch !== this.epoch || this.environment.hidden()) return;
        this.record(name, this.environment.now() - start);
      }),
    );
  }

  snapshot(timeOrigin: number, heap: PerfSnapshot['jsHeapBytes'] = null): PerfSnapshot {
    const metrics: Record<string, MetricSummary> = {};
    for (const [name, list] of this.samples) {
      const sorted = [...list].sort((a, b) => a - b);
      metrics[name] = { count: sorted.length, p50: percentile(sorted, 0.5), p95: percentile(sorted, 0.95), max: sorted[sorted.length - 1] };
    }
    return {
      schemaVersion: 1, enabled: this.enabled, timeOrigin, capturedAt: new Date().toISOString(), unit: 'ms', sampleLimit: SAMPLE_LIMIT, metrics, jsHeapBytes: heap,
    };
  }
}
