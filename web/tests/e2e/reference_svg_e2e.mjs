// Reference SVGs drawn to PNG in the page: anything not standalone and static is refused
// before the browser loads it, large drawings are scaled to 4096 px, and the drawing
// matches what rsvg-convert makes of the same file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage } from './support/browser.mjs';
import { imageDistance, LOGO_SVG, pngSize } from './support/images.mjs';
import { devHostScenarios } from './support/session.mjs';

// The scenarios share one host (and fake server), each in a fresh browser context.
const withFileHost = devHostScenarios();

const REFUSED = 'Reference SVG must be standalone and static, without scripts or external resources.';
const svg = (body, size = 'width="10" height="10"') => `<svg xmlns="http://www.w3.org/2000/svg" ${size}>${body}</svg>`;

// Draws the text in the page; answers the PNG bytes or the refusal, and how many object
// URLs the page made on the way (none means nothing was given to the image decoder).
async function rasterize(page, text) {
  return page.evaluate(async (source) => {
    let made = 0;
    const create = URL.createObjectURL;
    URL.createObjectURL = (blob) => {
      made += 1;
      return create.call(URL, blob);
    };
    try {
      const png = await window.__kivDev.engine.rasterizeReferenceSvg(new TextEncoder().encode(source));
      return { png: Array.from(png), made };
    } catch (error) {
      return { error: error.message, made };
    } finally {
      URL.createObjectURL = create;
    }
  }, text);
}

test('refuses SVGs that are not standalone and static before drawing, scales and sizes the rest', async () => {
  await withFileHost(undefined, async ({ host, browser }) => {
    const { page } = await openPage(await browser.newContext(), host.pageUrl());
    const refused = [
      ['xlink:href', svg('<a xlink:href="https://example.com"><rect width="5" height="5"/></a>').replace('<svg ', '<svg xmlns:xlink="http://www.w3.org/1999/xlink" ')],
      ['a doctype', `<!DOCTYPE svg>${svg('<rect width="5" height="5"/>')}`],
      ['a processing instruction after the declaration', `<?xml version="1.0"?><?xml-stylesheet href="https://example.com/a.css"?>${svg('')}`],
      ['a stylesheet instruction alone', `<?xml-stylesheet href="a.css"?>${svg('')}`],
      ['script', svg('<script>alert(1)</script>')],
      ['foreignObject', svg('<foreignObject width="5" height="5"><div/></foreignObject>')],
      ['animate', svg('<rect width="5" height="5"><animateTransform attributeName="transform" type="rotate"/></rect>')],
      ['an event attribute', svg('<rect width="5" height="5" onclick="x()"/>')],
      ['url(', svg('<rect width="5" height="5" fill="url(#g)"/>')],
      ['@import', svg('<rect width="5" height="5" class="@import x"/>')],
      ['an image element', svg('<image width="5" height="5"/>')],
      ['a non-SVG root', '<html xmlns="http://www.w3.org/1999/xhtml"><body/></html>'],
      ['an svg root outside the SVG namespace', '<svg width="10" height="10"><rect width="5" height="5"/></svg>'],
      ['text that does not parse', svg('<rect width="5" height="5">')],
    ];
    for (const [name, text] of refused) {
      const result = await rasterize(page, text);
      assert.deepEqual(result, { error: REFUSED, made: 0 }, name);
    }
    const badUtf8 = await page.evaluate(async () => {
      try {
        await window.__kivDev.engine.rasterizeReferenceSvg(new Uint8Array([0x3c, 0x73, 0xff, 0x3e]));
        return 'drawn';
      } catch (error) {
        return error.message;
      }
    });
    assert.equal(badUtf8, REFUSED);

    const wide = await rasterize(page, svg('<rect width="8000" height="1000" fill="#0f0"/>', 'width="8000" height="1000"'));
    assert.deepEqual(pngSize(wide.png), { width: 4096, height: 512 });
    const small = await rasterize(page, svg('<rect width="3" height="2"/>', 'width="3" height="2"'));
    assert.deepEqual(pngSize(small.png), { width: 3, height: 2 });
    const empty = await rasterize(page, svg('', 'width="0" height="0"'));
    assert.equal(empty.error, 'Reference SVG has no image dimensions.');
  });
});

test('a 300 by 150 logo draws like rsvg-convert draws it', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'kiv-svg-'));
  try {
    await withFileHost(undefined, async ({ host, browser }) => {
      const { page } = await openPage(await browser.newContext(), host.pageUrl());
      const drawn = await rasterize(page, LOGO_SVG);
      assert.equal(drawn.made, 1);
      assert.deepEqual(pngSize(drawn.png), { width: 300, height: 150 });
      writeFileSync(join(dir, 'logo.svg'), LOGO_SVG);
      writeFileSync(join(dir, 'page.png'), Buffer.from(drawn.png));
      execFileSync('rsvg-convert', ['-o', join(dir, 'reference.png'), join(dir, 'logo.svg')]);
      assert.deepEqual(pngSize([...readFileSync(join(dir, 'reference.png'))]), { width: 300, height: 150 });
      assert.ok(imageDistance(join(dir, 'page.png'), join(dir, 'reference.png')) < 0.02);
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
