// What the page costs in Chromium, each figure beside its peer from the same run:
// - opening a stored 2,000-event conversation (500 turns) against a 50-event one: time from
//   choosing it to its last answer on screen, elements in the document, JS heap;
// - scrolling each from the bottom to the top, 150 px a frame: frame times (median, p95, max)
//   and the share of frames that missed a vsync (longer than 20 ms);
// - the sign-in screen's interactive time over cold loads, with Chromium's own encodings
//   against a browser that does not offer Brotli;
// - the start bundle: the scripts and styles the entry document loads before anything else.
// Run by the page_performance benchmark as `node page_performance.mjs <web folder>` with
// KIV_DEV_HOST_BIN and KIV_FAKE_SERVER_BIN naming the host and the fake Kiv-Server; prints one line `KIV_PAGE_FIGURES <json>`.
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

const web = resolve(process.argv[2] ?? 'web');
const require = createRequire(join(web, 'package.json'));
const { chromium } = require('playwright-core');
const support = (name) => import(pathToFileURL(join(web, 'tests/e2e/support', name)).href);
const { startDevHost } = await support('devHost.mjs');
const { startFakeKivServer } = await support('fakeKivServer.mjs');
const { pageUrlWith, readyRoute, signIn } = await support('signIn.mjs');
const { ACCOUNT, callCommand, conversationListRoute, storedConversation } = await support('workspace.mjs');

const LONG_TURNS = 500;
const OPENS = 5;
const COLD_LOADS = 10;
const SCROLL_STEP_PX = 150;
const VIEWPORT = { width: 1280, height: 900 };
const NO_BROTLI = { 'Accept-Encoding': 'gzip, deflate' };

// Four events a turn: the request, one tool call and its answer, and a Markdown reply
// (a code block every third turn), all distinct so no two turns draw alike.
function conversationEvents(eventCount) {
  const events = [];
  const start = Date.parse('2026-03-02T09:00:00.000Z');
  for (let turn = 1; events.length < eventCount; turn += 1) {
    const at = (second) => new Date(start + turn * 60_000 + second * 1000).toISOString();
    const code = turn % 3 === 0 ? `\n\n\`\`\`js\nconst layer = comp.layer("Title ${turn}");\nlayer.opacity.setValue(${turn % 100});\n\`\`\`` : '';
    events.push(
      { type: 'conversation.message', role: 'user', text: `Request ${turn}: make the title layer warmer and check its timing`, createdAt: at(0) },
      { type: 'tool.started', call: { id: `call-${turn}`, name: 'set_property', displayName: '', arguments: { target: { comp: { name: 'Main' }, layer: { name: `Title ${turn}` } }, value: [1, 0.4, 0.2] }, startedAt: at(1) } },
      { type: 'tool.completed', callId: `call-${turn}`, result: { summary: 'ok', details: [], output: { ok: true }, completedAt: at(2) } },
      { type: 'conversation.message', role: 'assistant', text: `Answer ${turn}: the **title** now uses a warmer colour.\n\n- fill changed\n- timing checked at ${turn} frames${code}`, createdAt: at(3) },
    );
  }
  return events.slice(0, eventCount);
}

const lastAnswer = (events) => events.findLast((event) => event.role === 'assistant').text.split(':')[0];

const median = (values) => percentile(values, 50);
function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}
const round = (value, digits = 1) => Number(value.toFixed(digits));
const progress = (text) => process.stderr.write(`page_performance: ${text}\n`);

function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

// Chooses the conversation and waits, inside the page, for its last answer to be in the
// document and two frames drawn after it: the time the user waits.
async function openConversation(page, id, marker) {
  return page.evaluate(
    ([wanted, text]) =>
      new Promise((done) => {
        const started = performance.now();
        window.__kivDev.stores.workspace.getState().selectSession(wanted);
        const check = () => {
          const shown = Array.from(document.querySelectorAll('.kiv-thread .kiv-assistant-final, .kiv-thread .kiv-prose')).some((node) => node.textContent.includes(text));
          if (!shown) return requestAnimationFrame(check);
          requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - started)));
        };
        requestAnimationFrame(check);
      }),
    [id, marker],
  );
}

async function documentFigures(page, cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { metrics } = await cdp.send('Performance.getMetrics');
  const heap = metrics.find((metric) => metric.name === 'JSHeapUsedSize').value;
  const elements = await page.evaluate(() => document.getElementsByTagName('*').length);
  return { elements, heapMb: round(heap / 2 ** 20) };
}

// Scrolls the workspace's scroll area from the bottom to the top as a fast wheel would
// (a wheel event first, so the thread stops following), and answers each frame's length.
function scrollToTop(page) {
  return page.evaluate(
    (step) =>
      new Promise((done) => {
        let scroller = document.querySelector('.kiv-thread-root').parentElement;
        while (scroller && !['auto', 'scroll'].includes(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
        scroller.dispatchEvent(new WheelEvent('wheel', { deltaY: -step, bubbles: true }));
        const frames = [];
        let last;
        const frame = (now) => {
          if (last !== undefined) frames.push(now - last);
          last = now;
          if (scroller.scrollTop <= 0 && frames.length > 1) return done(frames);
          scroller.scrollTop = Math.max(0, scroller.scrollTop - step);
          requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      }),
    SCROLL_STEP_PX,
  );
}

async function threadFigures(browser, host, backend) {
  const context = await browser.newContext({ viewport: VIEWPORT });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  await page.goto(pageUrlWith(host, backend));
  await page.locator('[data-kiv-mode="live"]').waitFor({ timeout: 30000 });
  await signIn(page, backend, { routes: [conversationListRoute([])] });
  const threads = { long: conversationEvents(LONG_TURNS * 4), short: conversationEvents(50), blank: conversationEvents(4) };
  for (const [id, events] of Object.entries(threads)) {
    const { events: _none, ...meta } = storedConversation(id, { title: id });
    await callCommand(page, 'save_conversation', { id, account: ACCOUNT, revision: 0, meta, keep: 0, events });
  }
  await page.reload();
  await page.locator('[data-kiv-mode="live"]').waitFor({ timeout: 30000 });
  await page.waitForFunction(() => window.__kivDev?.stores.workspace.getState().sessions.length >= 3, undefined, { timeout: 30000 });
  const figures = {};
  for (const id of ['short', 'long']) figures[id] = { openMs: [] };
  for (let pass = 0; pass < OPENS; pass += 1) {
    for (const id of ['short', 'long']) {
      await openConversation(page, 'blank', lastAnswer(threads.blank));
      figures[id].openMs.push(await openConversation(page, id, lastAnswer(threads[id])));
      progress(`opened ${id} in ${round(figures[id].openMs.at(-1))} ms`);
    }
  }
  for (const id of ['short', 'long']) {
    await openConversation(page, 'blank', lastAnswer(threads.blank));
    await openConversation(page, id, lastAnswer(threads[id]));
    Object.assign(figures[id], await documentFigures(page, cdp));
    const frames = await scrollToTop(page);
    progress(`scrolled ${id} to the top in ${frames.length} frames`);
    figures[id].frames = { count: frames.length, medianMs: round(median(frames)), p95Ms: round(percentile(frames, 95)), maxMs: round(Math.max(...frames)), missedShare: round(frames.filter((ms) => ms > 20).length / frames.length, 3) };
    figures[id].openMs = round(median(figures[id].openMs));
  }
  await context.close();
  return figures;
}

// Navigation to the sign-in screen's first control on screen, in a fresh profile each time.
async function signInInteractiveMs(browser, url, headers) {
  const context = await browser.newContext({ viewport: VIEWPORT, extraHTTPHeaders: headers });
  const page = await context.newPage();
  const encodings = new Set();
  page.on('response', (response) => {
    if (response.url().endsWith('.js')) encodings.add(response.headers()['content-encoding'] ?? 'identity');
  });
  await page.goto(url);
  const shown = await page.waitForFunction(
    () => {
      const summary = document.querySelector('details.kiv-signin-password summary');
      return summary && summary.getBoundingClientRect().height > 0 ? performance.now() : false;
    },
    undefined,
    { polling: 'raf', timeout: 60000 },
  );
  const ms = await shown.jsonValue();
  await context.close();
  return { ms, encodings: [...encodings] };
}

async function signInFigures(browser, host, backend) {
  const url = pageUrlWith(host, backend);
  const runs = { offered: [], noBrotli: [] };
  const encodings = { offered: new Set(), noBrotli: new Set() };
  for (let load = 0; load < COLD_LOADS; load += 1) {
    for (const [name, headers] of [['offered', undefined], ['noBrotli', NO_BROTLI]]) {
      const run = await signInInteractiveMs(browser, url, headers);
      runs[name].push(run.ms);
      for (const encoding of run.encodings) encodings[name].add(encoding);
    }
  }
  return {
    offeredMs: round(median(runs.offered)),
    noBrotliMs: round(median(runs.noBrotli)),
    ratio: round(median(runs.offered) / median(runs.noBrotli), 2),
    encodings: { offered: [...encodings.offered], noBrotli: [...encodings.noBrotli] },
  };
}

// The scripts and style sheets the entry document names (its module script, the modules it
// preloads, its style sheets), as served without compression, and their gzip size.
async function startBundle(host) {
  const get = (path) => fetch(new URL(path, host.origin), { headers: { 'Accept-Encoding': 'identity' } });
  const document = await (await get('/index.html')).text();
  const files = new Set();
  for (const match of document.matchAll(/<(?:script[^>]*\ssrc|link[^>]*\shref)="([^"]+\.(?:js|css))"/g)) files.add(match[1]);
  let raw = 0;
  let gzip = 0;
  let scripts = 0;
  for (const file of files) {
    const body = Buffer.from(await (await get(file)).arrayBuffer());
    raw += body.length;
    gzip += gzipSync(body).length;
    if (file.endsWith('.js')) scripts += 1;
  }
  return { files: files.size, scripts, rawKiB: round(raw / 1024), gzipKiB: round(gzip / 1024) };
}

const host = await startDevHost();
const backend = await startFakeKivServer();
await backend.setScript({ routes: [readyRoute()] });
const browser = await launch();
try {
  // Signed out first: once signed in, the host's stored session skips the sign-in screen.
  const signInFigure = await signInFigures(browser, host, backend);
  const thread = await threadFigures(browser, host, backend);
  const figures = {
    thread,
    openRatio: round(thread.long.openMs / thread.short.openMs, 2),
    elementsRatio: round(thread.long.elements / thread.short.elements, 2),
    frameMedianRatio: round(thread.long.frames.medianMs / thread.short.frames.medianMs, 2),
    signIn: signInFigure,
    startBundle: await startBundle(host),
  };
  process.stdout.write(`KIV_PAGE_FIGURES ${JSON.stringify(figures)}\n`);
} finally {
  await browser.close();
  await backend.stop();
  await host.stop();
}
process.exit(0);
