// Images the end-to-end tests make and compare: a small logo drawing, PNG sizes and
// ImageMagick's distance between two images.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';

export const LOGO_SVG = `<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="300" height="150" viewBox="0 0 300 150">
  <rect x="0" y="0" width="300" height="150" fill="#1d2b53"/>
  <circle cx="75" cy="75" r="50" fill="#ff004d"/>
  <rect x="150" y="35" width="110" height="80" rx="12" fill="#ffa300"/>
  <polygon points="150,140 200,95 250,140" fill="#29adff"/>
</svg>
`;

export function pngSize(bytes) {
  const buffer = Buffer.from(bytes);
  assert.equal(buffer.subarray(1, 4).toString('latin1'), 'PNG');
  return { width: buffer.readUInt32BE(16), height: buffer.readUInt32BE(20) };
}

// ImageMagick's normalised root-mean-square difference of two images (0 = identical).
export function imageDistance(first, second) {
  const run = spawnSync('compare', ['-metric', 'RMSE', first, second, 'null:'], { encoding: 'utf8' });
  // compare answers 0 for equal images and 1 for different ones, the metric on stderr.
  assert.ok(run.status === 0 || run.status === 1, `compare failed: ${run.stderr}`);
  const match = /\(([\d.e+-]+)\)/.exec(run.stderr);
  assert.ok(match, `compare printed ${run.stderr}`);
  return Number(match[1]);
}

const CRC_TABLE = Array.from({ length: 256 }, (_, byte) => {
  let crc = byte;
  for (let bit = 0; bit < 8; bit += 1) crc = crc & 1 ? 0xedb88320 ^ (crc >>> 1) : crc >>> 1;
  return crc >>> 0;
});

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) crc = CRC_TABLE[(crc ^ byte) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

// A small PNG grown to `size` bytes by a private ancillary chunk of random bytes before its
// end: a large file that decoders read as quickly as the small picture.
export function paddedPng(smallPng, size) {
  const source = Buffer.from(smallPng);
  const end = source.length - 12;
  assert.equal(source.subarray(end + 4, end + 8).toString('latin1'), 'IEND');
  const data = Buffer.alloc(Math.max(0, size - source.length - 12));
  for (let index = 0; index < data.length; index += 1) data[index] = (index * 2654435761) >>> 24;
  const type = Buffer.from('kiVp', 'latin1');
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([type, data])));
  return Buffer.concat([source.subarray(0, end), length, type, data, crc, source.subarray(end)]);
}
