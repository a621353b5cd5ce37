// Upload progress as the core reports it ("kiv-attachment-upload-progress"), by local path,
// and the ring's eased stand-in until the first report arrives.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { listenEvent } from '../../bridge/bridge';
import { isObject } from '../../stores/values';

export const UPLOAD_PROGRESS_EVENT = 'kiv-attachment-upload-progress';

// Eased ring: starts at 8 % and moves 8 % of the way to 90 % every 200 ms.
export const EASE_START = 0.08;
export const EASE_CEILING = 0.9;
export const EASE_SHARE = 0.08;
export const EASE_STEP_MS = 200;

export const easedStep = (fraction: number) => fraction + (EASE_CEILING - fraction) * EASE_SHARE;

const progress = createStore<Record<string, number>>()(() => ({}));

// The reported fraction of an upload, when the report is usable.
export function reportedFraction(payload: unknown): { localPath: string; fraction: number } | undefined {
  if (!isObject(payload) || typeof payload.localPath !== 'string') return undefined;
  const { sentBytes, totalBytes } = payload;
  if (typeof sentBytes !== 'number' || typeof totalBytes !== 'number') return undefined;
  if (!Number.isFinite(sentBytes) || !Number.isFinite(totalBytes) || totalBytes <= 0 || sentBytes < 0) return undefined;
  return { localPath: payload.localPath, fraction: Math.min(1, sentBytes / totalBytes) };
}

export function recordProgress(payload: unknown): void {
  const report = reportedFraction(payload);
  if (report) progress.setState({ [report.localPath]: report.fraction });
}

export function forgetProgress(localPath: string | undefined): void {
  if (localPath === undefined) return;
  progress.setState((state) => {
    const next = { ...state };
    delete next[localPath];
    return next;
  }, true);
}

export const useReportedProgress = (localPath: string | undefined) =>
  useStore(progress, (state) => (localPath === undefined ? undefined : state[localPath]));

let listening: Promise<() => void> | undefined;

export function listenForUploadProgress(): void {
  listening ??= listenEvent(UPLOAD_PROGRESS_EVENT, (record) => recordProgress(record.payload)).catch(() => () => {});
}
