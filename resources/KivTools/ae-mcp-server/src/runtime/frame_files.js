// After Effects may still be writing a frame's PNG file when saveFrameToPng() has
// returned. A save_frames answer is handed on only once every file it names is whole:
// it ends with the PNG trailer (the IEND chunk), which a writer puts down last.
import fs from 'node:fs';
import { setTimeout as delay } from 'node:timers/promises';
import { errorEnvelope } from './envelope.js';

const PNG_TRAILER = Buffer.from([0, 0, 0, 0, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82]);
export const FRAME_WAIT_MS = 10000;
const POLL_MS = 20;

export const isWholePng = (file) => {
  let fd;
  try {
    fd = fs.openSync(file, 'r');
    const { size } = fs.fstatSync(fd);
    if (size < PNG_TRAILER.length) return false;
    const tail = Buffer.alloc(PNG_TRAILER.length);
    fs.readSync(fd, tail, 0, tail.length, size - tail.length);
    return tail.equals(PNG_TRAILER);
  } catch {
    return false;
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
};

// The files that are still not whole once `timeoutMs` has passed; none when all are.
export const waitForWholeFrames = async (files, { timeoutMs = FRAME_WAIT_MS, pollMs = POLL_MS } = {}) => {
  const deadline = Date.now() + timeoutMs;
  let pending = files.filter((file) => !isWholePng(file));
  while (pending.length > 0 && Date.now() < deadline) {
    await delay(pollMs);
    pending = pending.filter((file) => !isWholePng(file));
  }
  return pending;
};

// `runJob` whose save_frames answers come back once their files are whole, or as a
// failure naming the first file After Effects did not finish.
export const withWholeFrames = (runJob, options = {}) => async (tool, args) => {
  const envelope = await runJob(tool, args);
  if (tool !== 'save_frames' || !envelope.ok || !Array.isArray(envelope.data?.frames)) return envelope;
  const pending = await waitForWholeFrames(envelope.data.frames.map((frame) => frame.path), options);
  if (pending.length === 0) return envelope;
  const seconds = (options.timeoutMs ?? FRAME_WAIT_MS) / 1000;
  return errorEnvelope(tool, 'FRAME_NOT_WRITTEN',
    `After Effects did not finish writing ${pending[0]}${pending.length > 1 ? ` and ${pending.length - 1} more frames` : ''} within ${seconds} s.`,
    'Retry the call; if it fails again, check the disk the project files folder is on.', 'recoverable');
};
