// Frames After Effects writes after saveFrameToPng() has returned: the runtime hands a
// frame on only once its file is a whole PNG, and says so when one never becomes whole.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { baseFixture, startAeSession } from './support/ae_session.mjs';
import { encodePng } from '../fakes/ae/png.js';
import { waitForWholeFrames, withWholeFrames } from '../../resources/KivTools/ae-mcp-server/src/runtime/frame_files.js';

// Whether a file is a PNG read chunk by chunk up to its IEND chunk, ending right there.
const wholePng = (file) => {
  const bytes = fs.readFileSync(file);
  if (bytes.subarray(1, 4).toString() !== 'PNG') return false;
  for (let at = 8; at + 8 <= bytes.length;) {
    const next = at + 12 + bytes.readUInt32BE(at);
    if (bytes.subarray(at + 4, at + 8).toString() === 'IEND') return next === bytes.length;
    at = next;
  }
  return false;
};

test('a frame written late is handed on whole', async () => {
  const fixture = { ...baseFixture(), frameWriteDelayMs: 400 };
  const session = await startAeSession({ fixture });
  try {
    const filesRoot = path.join(session.dir, 'project/.kiv-files');
    const roots = { 'kiv/readRoots': [filesRoot] };
    const still = await session.call('snapshot_frame', { target: { comp: { name: 'Main' } }, time: 1 }, roots);
    assert.equal(still.ok, true, JSON.stringify(still));
    assert.ok(wholePng(still.data.pngPath), 'the frame is whole when the answer comes');
    const sheet = await session.call('view_frames', { target: { comp: { name: 'Main' } }, times: [0, 2] }, roots);
    assert.equal(sheet.ok, true, JSON.stringify(sheet));
    assert.ok(sheet.data.frames.every((frame) => wholePng(frame.path)));
    assert.ok(wholePng(sheet.data.sheetPath), 'the sheet is built from whole frames');
  } finally {
    await session.close();
  }
});

test('the wait ends when the files are whole, or names those that never are', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kiv-frame-wait-'));
  try {
    const png = encodePng(8, 8, () => [10, 20, 30]);
    const half = png.subarray(0, png.length >> 1);
    const whole = path.join(dir, 'whole.png');
    const late = path.join(dir, 'late.png');
    const cut = path.join(dir, 'cut.png');
    const missing = path.join(dir, 'missing.png');
    fs.writeFileSync(whole, png);
    fs.writeFileSync(late, half);
    fs.writeFileSync(cut, half);

    const waiting = waitForWholeFrames([whole, late]);
    fs.appendFileSync(late, png.subarray(half.length));
    assert.deepEqual(await waiting, []);
    assert.deepEqual(await waitForWholeFrames([whole, cut, missing], { timeoutMs: 60 }), [cut, missing]);

    const frames = (...paths) => async () => ({ ok: true, toolName: 'save_frames', data: { frames: paths.map((p) => ({ time: 0, path: p })) } });
    const passed = await withWholeFrames(frames(whole), { timeoutMs: 60 })('save_frames', {});
    assert.equal(passed.ok, true);
    const refused = await withWholeFrames(frames(whole, cut, missing), { timeoutMs: 60 })('save_frames', {});
    assert.equal(refused.error.code, 'FRAME_NOT_WRITTEN');
    assert.match(refused.error.message, /cut\.png and 1 more frames within 0\.06 s/);
    const other = await withWholeFrames(frames(cut), { timeoutMs: 60 })('get_comp', {});
    assert.equal(other.ok, true, 'answers of other jobs pass as they are');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
