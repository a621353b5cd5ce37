// Jobs for After Effects wait here until the panel takes them, one at a time. A job that
// is not taken by its deadline never runs; a cancelled job that was not taken never runs;
// a taken job's result is handed to whoever still waits for it.
import { randomUUID } from 'node:crypto';
import { cancelledNotStarted, deadlineNotStarted, outcomeUnknown } from './envelope.js';

export const PANEL_SEEN_WINDOW_MS = 35000;

export class JobBroker {
  constructor({ now = Date.now, log = () => {} } = {}) {
    this.now = now;
    // A job's lines are written together on the next turn, once its hand-over to the panel
    // is out.
    const lines = [];
    this.log = (text) => {
      if (lines.push(text) === 1) setImmediate(() => log(lines.splice(0).join('\n')));
    };
    this.queue = [];
    this.current = null;
    this.pollers = [];
    this.lastSeenAt = null;
    this.hello = null;
    this.seenWaiters = [];
  }

  // The panel counts as connected while a poll is open, while it runs a job, or when it
  // was last heard from within 35 s.
  panelConnected() {
    if (this.pollers.length > 0 || this.current !== null) return true;
    return this.lastSeenAt !== null && this.now() - this.lastSeenAt <= PANEL_SEEN_WINDOW_MS;
  }

  busy() {
    return this.current !== null;
  }

  queueDepth() {
    return this.queue.length;
  }

  markSeen() {
    this.lastSeenAt = this.now();
    const waiters = this.seenWaiters;
    this.seenWaiters = [];
    for (const wake of waiters) wake(true);
  }

  // Resolves true as soon as the panel is connected, false after waitMs without it.
  waitForPanel(waitMs) {
    if (this.panelConnected()) return Promise.resolve(true);
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.seenWaiters = this.seenWaiters.filter((entry) => entry !== wake);
        resolve(false);
      }, waitMs);
      const wake = (value) => {
        clearTimeout(timer);
        resolve(value);
      };
      this.seenWaiters.push(wake);
    });
  }

  // Queues one job; resolves with the envelope the panel reports, or with the runtime's
  // own envelope when the deadline passes or the caller gives up first.
  submit({ tool, args, timeoutMs, signal, meta = {} }) {
    return new Promise((resolve) => {
      const job = {
        jobId: randomUUID(),
        tool,
        args,
        meta,
        deadlineAt: new Date(this.now() + timeoutMs).toISOString(),
        state: 'queued',
        resolve,
      };
      const finish = (envelope) => {
        if (job.state === 'done') return;
        job.state = 'done';
        clearTimeout(job.timer);
        signal?.removeEventListener('abort', onAbort);
        resolve(envelope);
      };
      job.finish = finish;
      job.timer = setTimeout(() => {
        if (job.state === 'queued') {
          this.queue = this.queue.filter((entry) => entry !== job);
          finish(deadlineNotStarted(tool, timeoutMs));
        } else if (job.state === 'taken') {
          // The panel never reported back: free the slot so later jobs can run.
          if (this.current === job) this.current = null;
          finish(outcomeUnknown(tool, timeoutMs));
          this.pump();
        }
      }, timeoutMs);
      const onAbort = () => {
        if (job.state !== 'queued') return; // a taken job runs on; its answer is dropped
        this.queue = this.queue.filter((entry) => entry !== job);
        finish(cancelledNotStarted(tool));
      };
      if (signal?.aborted) {
        finish(cancelledNotStarted(tool));
        return;
      }
      signal?.addEventListener('abort', onAbort);
      this.queue.push(job);
      this.log(`job ${job.jobId} queued: ${tool}`);
      this.pump();
    });
  }

  // A long poll of the panel: the next job, or null after waitMs.
  takeNext(waitMs, onClosed) {
    this.markSeen();
    return new Promise((resolve) => {
      const poller = { resolve: null, timer: null };
      const done = (job) => {
        clearTimeout(poller.timer);
        this.pollers = this.pollers.filter((entry) => entry !== poller);
        this.lastSeenAt = this.now();
        resolve(job);
      };
      poller.resolve = done;
      poller.timer = setTimeout(() => done(null), waitMs);
      this.pollers.push(poller);
      onClosed?.(() => {
        if (this.pollers.includes(poller)) done(null);
      });
      this.pump();
    });
  }

  // The panel's result for the job it holds; false when no such job is out.
  complete(jobId, envelope) {
    this.markSeen();
    const job = this.current;
    if (!job || job.jobId !== jobId) return false;
    this.current = null;
    job.finish(envelope);
    this.pump();
    return true;
  }

  pump() {
    while (this.current === null && this.queue.length > 0 && this.pollers.length > 0) {
      const job = this.queue.shift();
      const poller = this.pollers.shift();
      job.state = 'taken';
      this.current = job;
      this.log(`job ${job.jobId} taken: ${job.tool}`);
      poller.resolve(job);
    }
  }
}
