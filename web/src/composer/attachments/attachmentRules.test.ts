import { describe, expect, it } from 'vitest';
import { attachmentLimits, attachmentsEnabled, formatLimit, mimeTypeOf, normaliseAttachment } from './attachmentRecord';
import { promptVideoCandidates } from './attachmentPreparation';
import { shrinkImage, ShrinkError, type ImageCodec } from './imageShrink';
import { easedStep, reportedFraction } from './uploadProgress';

const MIB = 1_048_576;

describe('stored attachments', () => {
  it.each([
    ['without a size', { id: 'a', name: 'n' }, undefined],
    ['with a server id', { id: 'a', name: 'n', size: 1, localPath: '/p', uploadStatus: 'failed', serverAttachmentId: 's' }, { uploadStatus: 'available' }],
    ['uploading', { id: 'a', name: 'n', size: 1, localPath: '/p', uploadStatus: 'uploading', uploadError: 'x' }, { uploadStatus: 'pending', uploadError: undefined }],
    ['pending without a copy', { id: 'a', name: 'n', size: 1, uploadStatus: 'pending' }, { uploadStatus: 'failed', uploadError: 'Image preparation interrupted; remove and attach it again' }],
    ['a capture without a copy', { id: 'a', name: 'n', size: 0, capture: { frame: { compId: 7, compName: 'Main', time: 1.5, frameRate: -1 } } }, { uploadStatus: 'failed', capture: { frame: { compId: 7, compName: 'Main', time: 1.5 } } }],
    ['a capture with a bad frame', { id: 'a', name: 'n', size: 0, localPath: '/p', capture: { frame: { compId: 1.5, compName: 'Main', time: 0 } } }, { capture: {} }],
    ['a video with bad facts', { id: 'a', name: 'n', size: 1, localPath: '/p', type: 'video/mp4', durationSeconds: 0, fps: 24 }, { durationSeconds: undefined, fps: 24 }],
  ])('%s', (_name, stored, expected) => {
    const read = normaliseAttachment(stored);
    if (expected === undefined) expect(read).toBeUndefined();
    else expect(Object.fromEntries(Object.keys(expected).map((key) => [key, (read as unknown as Record<string, unknown>)[key]]))).toEqual(expected);
  });
});

describe('limits', () => {
  it.each([
    [undefined, { maxPerResponse: 8, maxImageBytes: 10 * MIB, maxVideoBytes: 500 * MIB, maxFileBytes: 25 * MIB }],
    [{ attachments: { maxPerResponse: 3, maxImageBytes: 0, maxVideoBytes: 2.5, maxFileBytes: 2 ** 60 } }, { maxPerResponse: 3, maxImageBytes: 10 * MIB, maxVideoBytes: 500 * MIB, maxFileBytes: 25 * MIB }],
  ])('from %j', (remote, limits) => expect(attachmentLimits(remote)).toEqual(limits));

  it.each([
    [undefined, true],
    [{ attachments: { enabled: false } }, false],
    [{ attachments: { enabled: true }, features: { responseAttachments: false } }, true],
    [{ features: { responseAttachments: false } }, false],
  ])('enabled from %j: %s', (remote, enabled) => expect(attachmentsEnabled(remote)).toBe(enabled));

  it.each([[10 * MIB, '10 MB'], [2.5 * MIB, '2.5 MB'], [1_000_000, '1.0 MB']])('%d bytes show as %s', (bytes, text) => expect(formatLimit(bytes)).toBe(text));

  it.each([['a.MOV', '', 'video/quicktime'], ['a.mkv', 'application/octet-stream', 'video/x-matroska'], ['a.txt', '', 'file'], ['a.png', 'image/png', 'image/png']])(
    '%s (%s) imports as %s', (name, type, expected) => expect(mimeTypeOf({ name, type })).toBe(expected));
});

describe('videos named in a prompt', () => {
  it.each([
    ['quoted and bare paths', 'use "/a/b c.mp4" and /d/e.MOV then C:\\x\\y.webm', ['/a/b c.mp4', '/d/e.MOV', 'C:\\x\\y.webm']],
    ['relative and glued paths', 'see a/b.mp4, x-/c.mp4, http://h/v.mp4 and /f.mp4x', []],
    ['a repeat', "'/v.mkv' then /v.mkv", ['/v.mkv']],
    ['curly quotes and a share', '“/m/n.m4v” and \\\\srv\\s\\clip.avi.', ['/m/n.m4v', '\\\\srv\\s\\clip.avi']],
  ])('%s', (_name, prompt, expected) => expect(promptVideoCandidates(prompt)).toEqual(expected));
});

// A codec whose encodings have the sizes a table gives, per format and longest side.
function codec(width: number, height: number, sizes: (type: string, side: number, quality?: number) => number, transparent = false): ImageCodec & { tried: string[] } {
  const tried: string[] = [];
  return {
    tried,
    decode: async () => ({ width, height }),
    encode: async (w, h, type, quality) => {
      const side = Math.max(w, h);
      tried.push(`${type}@${side}${quality === undefined ? '' : `/${quality}`}`);
      return new Blob([new Uint8Array(sizes(type, side, quality))], { type });
    },
    hasTransparency: () => transparent,
  };
}

describe('shrinking images', () => {
  const big = (type: string, name: string) => {
    const file = new File(['x'], name, { type, lastModified: 1234 });
    Object.defineProperty(file, 'size', { value: 12 * MIB });
    return file;
  };

  it('keeps a PNG when a smaller PNG fits', async () => {
    const images = codec(5000, 2500, (type, side) => (type === 'image/png' && side <= 3072 ? 100 : 11 * MIB));
    const shrunk = await shrinkImage(big('image/png', 'a.png'), 10 * MIB, images);
    expect(images.tried).toEqual(['image/png@4096', 'image/png@3072']);
    expect([shrunk.file.name, shrunk.file.type, shrunk.file.lastModified, shrunk.transparencyRemoved]).toEqual(['a.png', 'image/png', 1234, false]);
  });

  it('falls back to JPEG on white and notes lost transparency', async () => {
    const images = codec(2000, 1000, (type, _side, quality) => (type === 'image/jpeg' && quality === 0.8 ? 100 : 11 * MIB), true);
    const shrunk = await shrinkImage(big('image/png', 'logo.png'), 10 * MIB, images);
    expect(images.tried).toEqual(['image/png@2000', 'image/png@1536', 'image/png@1024', 'image/jpeg@2000/0.9', 'image/jpeg@2000/0.8']);
    expect([shrunk.file.name, shrunk.file.type, shrunk.transparencyRemoved]).toEqual(['logo.jpg', 'image/jpeg', true]);
  });

  it.each([
    ['nothing fits', codec(800, 600, () => 11 * MIB), 'too_large'],
    ['the image cannot be decoded', { ...codec(0, 0, () => 1) }, 'decode_failed'],
  ])('fails when %s', async (_name, images, reason) => {
    await expect(shrinkImage(big('image/jpeg', 'a.jpg'), 10 * MIB, images)).rejects.toEqual(new ShrinkError(reason as 'too_large'));
  });

  it('leaves a GIF as it is', async () => {
    const gif = big('image/gif', 'a.gif');
    expect((await shrinkImage(gif, 10 * MIB, codec(1, 1, () => 1))).file).toBe(gif);
  });
});

describe('upload progress', () => {
  it.each([
    [{ localPath: '/p', sentBytes: 50, totalBytes: 200 }, 0.25],
    [{ localPath: '/p', sentBytes: 300, totalBytes: 200 }, 1],
    [{ localPath: '/p', sentBytes: 1, totalBytes: 0 }, undefined],
    [{ localPath: '/p', sentBytes: -1, totalBytes: 10 }, undefined],
    [{ localPath: '/p', sentBytes: Number.NaN, totalBytes: 10 }, undefined],
  ])('%j reads as %s', (payload, fraction) => expect(reportedFraction(payload)?.fraction).toBe(fraction));

  it('eases toward 90 % and never past it', () => {
    let value = 0.08;
    for (let step = 0; step < 200; step += 1) value = easedStep(value);
    expect(easedStep(0.08)).toBeCloseTo(0.1456);
    expect(value).toBeLessThanOrEqual(0.9);
    expect(value).toBeGreaterThan(0.89);
  });
});
