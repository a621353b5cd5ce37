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
