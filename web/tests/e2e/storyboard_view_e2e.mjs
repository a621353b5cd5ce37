// Agent-written markup in Chromium, whose parsers decide what a rule really catches: the
// storyboard page and Dock icon sanitisers case by case, and a storyboard whose page aims
// every kind of load at a loopback trap, opened in the sealed viewer of an English page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, waitOnElement, waitSettled } from './support/browser.mjs';
import { screenshot, startTurn, withTurnHost } from './support/harnessTurns.mjs';
import { withDevHost } from './support/session.mjs';

const SVG_NS = 'http://www.w3.org/2000/svg';
const SHOT = `<svg xmlns="${SVG_NS}" width="16" height="9" viewBox="0 0 16 9"><rect width="16" height="9" fill="#3a6"/></svg>`;
const SHOT_URL = `data:image/svg+xml;base64,${Buffer.from(SHOT).toString('base64')}`;

// Runs the page sanitiser in the page: answers the sanitised document's text.
const sanitizePage = (page, html, images = {}) =>
  page.evaluate(([markup, entries]) => window.__kivDev.engine.sanitizeStoryboardPage(markup, entries), [html, images]);

// Runs the icon sanitiser in the page: answers the SVG text or the refusal's rule and hint.
const sanitizeIcon = (page, svg) =>
  page.evaluate((markup) => {
    try {
      return { svg: window.__kivDev.engine.sanitizeDockIconSvg(markup) };
    } catch (error) {
      return { rule: error.details?.rule, hint: error.hint ?? error.details?.hint };
    }
  }, svg);

const icon = (body, root = `xmlns="${SVG_NS}" viewBox="0 0 24 24"`) => `<svg ${root}>${body}</svg>`;
const PATH = '<path d="M1 1h2v2z"/>';

test('the page and icon sanitisers hold in Chromium', async () => {
  await withDevHost(async ({ host, browser }) => {
    const { page } = await openPage(await browser.newContext(), host.pageUrl());

    const pageCases = [
      ['an inline script', '<p>a<script>alert(1)</script></p>', (out) => !out.includes('<script') && out.includes('<p>a</p>')],
      ['an event attribute', '<p onclick="x()" class="k">a</p>', (out) => out.includes('<p class="k">a</p>')],
      ['a style attribute with url(', '<p style="background: URL (x.png)">a</p>', (out) => out.includes('<p>a</p>')],
      ['a style element with @import', '<style>@import "x.css"; p{}</style><p>a</p>', (out) => !out.includes('<style>') && out.includes('<p>a</p>')],
      ['a style with a backslash escape', '<p style="background: u\\72l(x)">a</p>', (out) => out.includes('<p>a</p>')],
      ['a safe style', '<style>p{color:red}</style><p style="color: red">a</p>', (out) => out.includes('<style>p{color:red}</style>') && out.includes('style="color: red"')],
      ['an image with its entry', '<img src="shots/key_1.svg" alt="k">', (out) => out.includes(`src="${SHOT_URL}"`)],
      ['an image without its entry', '<img src="shots/other.svg">', (out) => /<img>/.test(out)],
      ['an image entry that is no base64 data URL', '<img src="shots/bad.svg">', (out) => /<img>/.test(out)],
      ['a remote image', '<img src="http://127.0.0.1:9/x.png">', (out) => /<img>/.test(out)],
      ['links, frames and refreshes', '<link rel="stylesheet" href="x.css"><meta http-equiv="refresh" content="0;url=x"><iframe src="x"></iframe><a href="x">t</a>', (out) => !/<link|refresh|<iframe|<a /.test(out)],
      ['html and body attributes, filtered', '<html lang="zh" onload="x()"><body class="b" onload="y()"><p>a</p></body></html>', (out) => out.includes('<html lang="zh">') && out.includes('<body class="b">')],
      ['an svg drawing in the body', `<svg xmlns="${SVG_NS}"><script>x()</script></svg><p>a</p>`, (out) => !out.includes('<svg') && out.includes('<p>a</p>')],
    ];
    const images = { 'shots/key_1.svg': SHOT_URL, 'shots/bad.svg': 'data:image/svg+xml;base64,AA==" onerror="x()' };
    for (const [name, html, holds] of pageCases) {
      const out = await sanitizePage(page, html, images);
      assert.ok(out.startsWith('<!doctype html><html'), name);
      assert.match(out, /<head><meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'none';/, name);
      assert.ok(holds(out), `${name}: ${out}`);
    }

    const refusals = [
      ['svg_entity', `<!DOCTYPE svg>${icon(PATH)}`],
      ['svg_entity', `<?xml version="1.0"?>${icon(PATH)}`],
      ['svg_entity', icon('<path d="M1 1h2&#x20;"/>')],
      ['svg_entity', `<! ENTITY x "y">${icon(PATH)}`],
      ['svg_document', '<html><body/></html>'],
      ['svg_document', `<svg xmlns="${SVG_NS}"><path d="M1 1h2"></svg>`],
      ['svg_active_element', icon(`${PATH}<script>alert(1)</script>`)],
      ['svg_active_element', icon(`<foreignObject>${PATH}</foreignObject>`)],
      ['svg_active_element', icon(`${PATH}<style>path{}</style>`)],
      ['svg_active_element', icon(`<use href="#a"/>`)],
      ['svg_active_element', icon(`<g><animateTransform attributeName="transform"/></g>${PATH}`)],
      ['svg_active_element', icon(`<set attributeName="d"/>${PATH}`)],
      ['svg_active_attribute', icon('<path d="M1 1h2" onclick="x()"/>')],
      ['svg_active_attribute', icon('<path d="M1 1h2" fill="url (#g)"/>')],
      ['svg_active_attribute', icon('<path d="M1 1h2" class="JavaScript:x"/>')],
      ['svg_active_attribute', icon('<path d="M1 1h2" src="x"/>')],
      ['svg_active_attribute', icon('<path d="M1 1h2" xlink:href="#a"/>', `xmlns="${SVG_NS}" xmlns:xlink="http://www.w3.org/1999/xlink"`)],
      ['svg_namespace', icon(PATH, `xmlns="${SVG_NS}" xmlns:x="urn:x"`)],
      ['svg_namespace', icon(PATH, 'xmlns="urn:other"').replace('<svg', '<svg')],
      ['svg_empty', icon('<text x="1" y="10">A</text>')],
      ['svg_empty', icon('<path fill="red"/><polygon/>')],
    ];
    for (const [rule, svg] of refusals) {
      assert.equal((await sanitizeIcon(page, svg)).rule, rule, svg);
    }

    // A 48-unit drawing is scaled into 24 units through a wrapping group; 24 units are not.
    const wrapped = await sanitizeIcon(page, icon(PATH, `xmlns="${SVG_NS}" viewBox="0 0 48 48"`));
    assert.equal(wrapped.svg, `<svg xmlns="${SVG_NS}" viewBox="0 0 24 24" fill="currentColor"><g transform="matrix(0.5 0 0 0.5 0 0)"><g><path d="M1 1h2v2z"/></g></g></svg>`);
    const plain = await sanitizeIcon(page, icon('<path d="M1 1h2v2z" fill="#f00" stroke-linecap="round" bogus="1"/>'));
    assert.equal(plain.svg, `<svg xmlns="${SVG_NS}" viewBox="0 0 24 24" fill="currentColor"><path d="M1 1h2v2z" fill="currentColor" stroke-linecap="round"/></svg>`);

    // The 4,096-byte edges: the input limit, and the limit on what sanitising gives back
    // (which adds the fill to the root).
    const sized = (bytes) => {
      const shell = icon('<path d="M1 1h2"/>');
      return shell.replace('h2"', `h2${' '.repeat(bytes - shell.length)}"`);
    };
    const grown = (await sanitizeIcon(page, sized(4000))).svg.length - 4000;
    assert.ok(grown > 0, 'sanitising adds the fill');
    const fits = 4096 - grown;
    assert.equal((await sanitizeIcon(page, sized(fits))).svg.length, 4096, 'a result of exactly 4,096 bytes is kept');
    assert.equal((await sanitizeIcon(page, sized(fits + 1))).hint, 'Simplify the SVG or use a library icon; sanitized SVG must fit in 4 KiB.');
    assert.equal((await sanitizeIcon(page, sized(4096))).hint, 'Simplify the SVG or use a library icon; sanitized SVG must fit in 4 KiB.');
    assert.equal((await sanitizeIcon(page, sized(4097))).hint, 'Use a library icon or SVG within 4 KiB UTF-8.');
  });
});

// A loopback server that counts every request it gets.
async function startTrap() {
  const hits = [];
  const server = createServer((request, response) => {
    hits.push(request.url);
    response.end('trapped');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, hits, stop: () => new Promise((resolve) => server.close(resolve)) };
}

const trappedPage = (trap) => `<!doctype html>
<html lang="zh"><head>
<link rel="stylesheet" href="${trap}/link.css">
<meta http-equiv="refresh" content="0;url=${trap}/refresh">
<style>body { background: url(${trap}/style.png); }</style>
</head>
<body onload="fetch('${trap}/onload')">
<h1>片头分镜</h1>
<script>fetch('${trap}/script'); new Image().src = '${trap}/script-image';</script>
<p style="background-image: url(${trap}/inline.png)">第一拍</p>
<img src="${trap}/img.png" onerror="fetch('${trap}/onerror')">
<img src="shots/key-1.svg" alt="key shot">
</body></html>`;

test('a trapped storyboard page opens sealed, loads nothing, and speaks Chinese on an English page', async () => {
  const trap = await startTrap();
  try {
    await withTurnHost({ script: [] }, async ({ host, page }) => {
      const hex = 'a'.repeat(64);
      const directory = join(host.home, '.kiv-files/cache/projects', hex, 'storyboard');
      mkdirSync(join(directory, 'shots'), { recursive: true });
      writeFileSync(join(directory, 'storyboard.html'), trappedPage(trap.origin));
      writeFileSync(join(directory, 'shots/key-1.svg'), SHOT);
      const storyboard = {
        directory, title: 'Launch intro', planHash: 'b'.repeat(64), format: 'svg', stage: 'line-art', detailLevel: 'standard',
        comp: { width: 1920, height: 1080, fps: 24, durationFrames: 60 },
        palette: ['#112233', '#AABBCC'],
        beats: [{ start: 0, end: 36, action: 'Logo rises' }, { start: 36, end: 60, action: 'Tagline' }],
        elements: [{ role: 'TITLE', name: 'TITLE_Main' }],
        keyShots: [{ description: 'Logo', imagePath: 'shots/key-1.svg' }],
      };
      // The harness opens the question as a tool call, then asks it with the storyboard.
      const question = { requestId: 'sb-1', title: 'Review the storyboard', questions: ['Confirm?'] };
      host.setScript([
        { type: 'tool.invoke', payload: { requestId: 'sb-1', toolUseId: 'sb-1', toolName: 'request_user_input', arguments: question } },
        { type: 'request_user_input', payload: { ...question, storyboard } },
      ]);
      const requests = [];
      page.context().on('request', (request) => requests.push(request.url()));

      await startTurn(page, 'draw the intro storyboard');
      const card = page.locator('[data-kiv-block="storyboard"]');
      await card.waitFor({ timeout: 30000 });
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
      await waitOnElement(card.locator('img'), (image) => image.getAttribute('src')?.startsWith('data:image/svg+xml;base64,'), undefined, 'the key shot preview');
      const cardText = await card.textContent();
      for (const text of ['2.5 秒 · 1920×1080 · 24 帧/秒 · 2 格', '详细程度：标准', '线稿分镜 ·', '待确认']) {
        assert.ok(cardText.includes(text), `${text} in ${cardText}`);
      }
      assert.equal(await card.getAttribute('aria-label'), '打开分镜: Launch intro');

      await card.press('Enter');
      const viewer = page.locator('[data-kiv-viewer="storyboard"]');
      await viewer.waitFor();
      const frame = viewer.locator('iframe');
      await frame.waitFor();
      assert.equal(await frame.getAttribute('sandbox'), '');
      assert.equal(await frame.getAttribute('referrerpolicy'), 'no-referrer');
      assert.equal(await frame.getAttribute('tabindex'), '-1');
      assert.equal(await frame.getAttribute('src'), null);
      assert.equal(await frame.getAttribute('title'), '分镜板');
      const srcdoc = await frame.getAttribute('srcdoc');
      assert.ok(!srcdoc.includes(trap.origin), srcdoc);
      assert.ok(!/<script|onload|onerror|<link|refresh|url\(/i.test(srcdoc), srcdoc);
      assert.ok(srcdoc.includes(`src="${SHOT_URL}"`), 'the key shot comes from its entry');
      assert.ok(srcdoc.includes('<h1>片头分镜</h1>'));
      for (const label of ['节拍', '配色', '元素', '标题 · 1', '0.0–1.5 秒', '适应窗口', '在访达中显示', '在浏览器中打开', '复制路径']) {
        assert.ok((await viewer.textContent()).includes(label), label);
      }
      assert.equal(await viewer.getByRole('button', { name: '关闭' }).textContent(), '×');

      // Control with the wheel zooms the stage (by e for 100 units), not the page; fit goes back.
      const zoomShown = viewer.getByRole('group', { name: '缩放' }).locator('span');
      const fitted = Number((await zoomShown.textContent()).replace('%', ''));
      const stage = await viewer.locator('.kiv-storyboard-stage').boundingBox();
      await page.mouse.move(stage.x + stage.width / 2, stage.y + stage.height / 2);
      await page.keyboard.down('Control');
      await page.mouse.wheel(0, -100);
      await page.keyboard.up('Control');
      await waitOnElement(zoomShown, (shown, before) => shown.textContent !== before, `${fitted}%`, 'the wheel zoom');
      const zoomed = Number((await zoomShown.textContent()).replace('%', ''));
      assert.ok(Math.abs(zoomed - fitted * Math.E) <= 3, `${fitted}% became ${zoomed}%`);
      assert.equal(await page.evaluate(() => window.visualViewport.scale), 1);
      await viewer.getByRole('button', { name: '适应窗口' }).click();
      assert.equal(await zoomShown.textContent(), `${fitted}%`);

      // The sealed frame runs no script, so once its document has loaded it has tried every
      // load it would: nothing reached the trap, and the page itself talked to nothing but
      // the development host's bridge.
      await (await (await frame.elementHandle()).contentFrame()).waitForLoadState('load');
      await waitSettled(page);
      await screenshot(page, 'storyboard-viewer.png');
      assert.deepEqual(trap.hits, []);
      const hostOrigin = new URL(host.pageUrl()).origin;
      assert.deepEqual(requests.filter((url) => !url.startsWith(hostOrigin) && !url.startsWith('data:')), []);

      await page.keyboard.press('Escape');
      await viewer.waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-kiv-block')), 'storyboard');
    });
  } finally {
    await trap.stop();
  }
});
