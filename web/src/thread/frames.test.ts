import { describe, expect, it } from 'vitest';
import { toolCall } from '../testing/toolCalls';
import { framesOfCall, turnFrames } from './frames';

const done = (name: string, args: unknown, output: unknown) => toolCall(name, args, { id: name, result: { summary: '', details: [], output, completedAt: '' } });
const comp = { id: 7, name: 'Main' };

describe('frames of a call', () => {
  it.each([
    ['a contact sheet with one frame carries its time and comp', done('view_frames', {}, { review: { sheetPath: '/f/sheet.png', frames: [{ time: 1.5, source: { comp } }] } }),
      [{ key: 'view_frames:0', path: '/f/sheet.png', origin: 'view_frames', time: 1.5, context: { compId: 7, compName: 'Main', time: 1.5 } }]],
    ['a contact sheet with two frames carries no context', done('view_frames', {}, { sheetPath: '/f/s.png', frames: [{ time: 1 }, { time: 2 }] }),
      [{ key: 'view_frames:0', path: '/f/s.png', origin: 'view_frames' }]],
    ['an image list gives one frame per entry with a path', done('view_frames', {}, { images: [{ path: '/a.png' }, { nope: 1 }, { path: '/b.png' }] }),
      [{ key: 'view_frames:0', path: '/a.png', origin: 'view_frames' }, { key: 'view_frames:2', path: '/b.png', origin: 'view_frames' }]],
    ['view_image gives its path argument', done('mcp__kiv-runtime__view_image', { path: '/v.png' }, { ok: true }), [{ key: 'mcp__kiv-runtime__view_image:0', path: '/v.png', origin: 'view_image' }]],
    ['a snapshot names its comp by id when it has no name', done('snapshot_frame', { target: { comp: { id: 3 } } }, { pngPath: '/s.png', time: 2 }),
      [{ key: 'snapshot_frame:0', path: '/s.png', origin: 'snapshot_frame', time: 2, context: { compId: 3, compName: '#3', time: 2 } }]],
    ['a comp id that is not a positive integer gives no context', done('snapshot_frame', { target: { comp: { id: 0 } } }, { pngPath: '/s.png', time: 2 }),
      [{ key: 'snapshot_frame:0', path: '/s.png', origin: 'snapshot_frame', time: 2 }]],
    ['batch snapshots take the first operation comp that is named', done('batch_ops', { operations: [{ args: {} }, { args: { target: { comp } } }] }, { snapshots: [{ pngPath: '/b1.png', time: 0 }, { note: 'x' }] }),
      [{ key: 'batch_ops:0', path: '/b1.png', origin: 'batch_ops', time: 0, context: { compId: 7, compName: 'Main', time: 0 } }]],
  ])('%s', (_name, call, frames) => {
    expect(framesOfCall(call)).toEqual(frames);
  });

  it('a call still running or failed has no frames; the turn lists each path once', () => {
    expect(framesOfCall(toolCall('view_image', { path: '/v.png' }, { status: 'running' }))).toEqual([]);
    const twice = [done('view_image', { path: '/v.png' }, {}), done('snapshot_sheet', {}, { sheetPath: '/v.png' }), done('snapshot_sheet', {}, { sheetPath: '/w.png' })];
    expect(turnFrames(twice).map((frame) => frame.path)).toEqual(['/v.png', '/w.png']);
  });
});
