// view_frames through the real runtime and panel on the emulator: comp frames, ranges,
// local images, video frames and a reference as tiles of one sheet, and the calls it refuses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startAeSession } from './support/ae_session.mjs';
import { encodePng } from '../fakes/ae/png.js';

// The emulator saves comp frames at a quarter of the comp's size: Main is 1920x1080.
const FRAME = [480, 270];
const main = { comp: { name: 'Main' } };

// Width and height from a PNG file's IHDR chunk, which follows the 8-byte signature.
const pngSize = (file) => {
  const bytes = fs.readFileSync(file);
  assert.equal(bytes.subarray(1, 4).toString(), 'PNG', `${file} is a PNG`);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
};

const ffmpeg = (...args) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...args]);

// Local media inside the project files folder: a PNG of another aspect than the frames,
// a JPEG, and a one-second video.
const localMedia = (root) => {
  fs.mkdirSync(root, { recursive: true });
  const media = {
    wide: path.join(root, 'wide.png'),
    photo: path.join(root, 'photo.jpg'),
    clip: path.join(root, 'clip.mp4'),
    notImage: path.join(root, 'notes.png'),
  };
  fs.writeFileSync(media.wide, encodePng(200, 50, (x) => [x, 80, 160]));
  fs.writeFileSync(media.notImage, 'not an image');
  ffmpeg('-i', media.wide, '-vf', 'scale=160:120', media.photo);
  ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=10:duration=1', '-pix_fmt', 'yuv420p', media.clip);
  return media;
};

// A session whose calls carry the project files folder as their read root, with local
// media in it.
const withMedia = async (run) => {
  const session = await startAeSession();
  try {
    const root = path.join(session.dir, 'project/.kiv-files');
    await run({ session, root, roots: { 'kiv/readRoots': [root] }, media: localMedia(path.join(root, 'media')) });
  } finally {
    await session.close();
  }
};

test('view_frames: comp frames, ranges, images, video frames and a reference on one sheet', () => withMedia(async ({ session, root, roots, media }) => {
  const compSource = (id) => ({ comp: { id, name: id === 1 ? 'Main' : 'Unused' } });
  const table = [
    {
      name: 'comp frames of two comps keep their order and labels',
      args: { frames: [{ comp: { name: 'Main' }, time: 0, label: 'start' }, { comp: { name: 'Unused' }, time: 1, label: 'other' }, { time: 2, label: 'end' }], target: main },
      entries: [[0, compSource(1), 'start'], [1, compSource(4), 'other'], [2, compSource(1), 'end']],
      grid: [2, 2, FRAME],
    },
    {
      name: 'a range of 4 spans its ends evenly',
      args: { range: { ...main, start: 0.5, end: 3.5, count: 4 }, detail: 'high', verbose: true },
      entries: [[0.5, compSource(1)], [1.5, compSource(1)], [2.5, compSource(1)], [3.5, compSource(1)]],
      grid: [2, 2, FRAME],
    },
    {
      name: 'a reference comes first and sets the tile size',
      args: { reference: { image: media.wide, label: 'look' }, frames: [{ time: 0 }, { time: 1 }, { time: 2 }], target: main },
      entries: [[null, { reference: true }, 'look'], [0, compSource(1)], [1, compSource(1)], [2, compSource(1)]],
      paths: [media.wide],
      grid: [2, 2, [200, 50]],
    },
    {
      name: 'a local JPEG and a video frame',
      args: { frames: [{ image: media.photo, label: 'photo' }, { video: media.clip, time: 0.5, label: 'clip' }] },
      entries: [[null, { image: media.photo }, 'photo'], [0.5, { video: media.clip }, 'clip']],
      paths: [media.photo],
      grid: [2, 1, [160, 120]],
    },
  ];
  for (const row of table) {
    const viewed = await session.call('view_frames', row.args, roots);
    assert.equal(viewed.ok, true, `${row.name}: ${JSON.stringify(viewed)}`);
    const { frames, sheetPath } = viewed.data;
    assert.deepEqual(frames.map((frame) => [frame.time, frame.source, ...(frame.label === undefined ? [] : [frame.label])]), row.entries, row.name);
    for (const [at, expected] of (row.paths ?? []).entries()) assert.equal(frames[at].path, expected, row.name);
    for (const frame of frames) assert.ok(fs.existsSync(frame.path), `${row.name}: ${frame.path} exists`);
    assert.ok(sheetPath.startsWith(root), `${row.name}: the sheet is in the project files folder`);
    const [columns, rows, [width, height]] = row.grid;
    assert.deepEqual(pngSize(sheetPath), [columns * width, rows * height], `${row.name}: a ${columns}x${rows} grid of ${width}x${height} tiles`);
  }
  const single = await session.call('view_frames', { frames: [{ image: media.wide }] }, roots);
  assert.equal(single.data.sheetPath, media.wide, 'one tile is its own image');
}));

test('view_frames refuses too many tiles and paths it may not read, before After Effects runs anything', () => withMedia(async ({ session, roots, media }) => {
  const outside = path.join(session.dir, 'outside.png');
  fs.copyFileSync(media.wide, outside);
  const twelve = Array.from({ length: 12 }, (_, i) => ({ time: i / 4 }));
  const table = [
    ['a reference and 12 frames', { reference: media.wide, frames: twelve, target: main }, 'INVALID_TOOL_ARGUMENTS', /at most 12 tiles.*reference counting as one.*13/],
    ['13 frames', { frames: [...twelve, { time: 3.5 }], target: main }, 'INVALID_TOOL_ARGUMENTS', /12/],
    ['a range of 13', { range: { start: 0, end: 3, count: 13 } }, 'INVALID_TOOL_ARGUMENTS', /12/],
    ['frames and a range over 12', { frames: twelve.slice(0, 11), range: { start: 0, end: 1, count: 2 }, target: main }, 'INVALID_TOOL_ARGUMENTS', /asks for 13/],
    ['an image outside the roots', { frames: [{ image: outside }] }, 'PATH_OUTSIDE_ALLOWED_ROOTS', /outside\.png is outside/],
    ['a video outside the roots', { frames: [{ video: outside, time: 0 }] }, 'PATH_OUTSIDE_ALLOWED_ROOTS', /outside\.png is outside/],
    ['a reference object outside the roots', { reference: { image: outside }, frames: [{ time: 0 }] }, 'PATH_OUTSIDE_ALLOWED_ROOTS', /outside\.png is outside/],
    ['a relative image path', { frames: [{ image: 'media/wide.png' }] }, 'INVALID_TOOL_ARGUMENTS', /"media\/wide\.png" is not an absolute path/],
    ['a relative reference', { reference: 'wide.png', frames: [{ time: 0 }] }, 'INVALID_TOOL_ARGUMENTS', /"wide\.png" is not an absolute path/],
    ['a file that is no image', { frames: [{ image: media.notImage }] }, 'INVALID_TOOL_ARGUMENTS', /notes\.png is not a PNG or JPEG image/],
    ['an image that also names a time', { frames: [{ image: media.wide, time: 1 }] }, 'INVALID_TOOL_ARGUMENTS', /frames\[0\] names an image and also/],
    ['a video without a time', { frames: [{ video: media.clip }] }, 'INVALID_TOOL_ARGUMENTS', /frames\[0\] names a video without a time/],
    ['a range that ends before it starts', { range: { start: 2, end: 1, count: 3 } }, 'INVALID_TOOL_ARGUMENTS', /before its start/],
  ];
  const jobs = () => session.events.filter((event) => event.event === 'dispatch').length;
  const jobsBefore = jobs();
  for (const [name, args, code, message] of table) {
    const refused = await session.call('view_frames', args, roots);
    assert.equal(refused.ok, false, name);
    assert.equal(refused.error.code, code, `${name}: ${refused.error.message}`);
    assert.match(refused.error.message, message, name);
  }
  assert.equal(jobs(), jobsBefore, 'no refused call reached After Effects');
}));
