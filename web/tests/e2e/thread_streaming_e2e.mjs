// A live turn in the thread: a streamed answer revealed smoothly on the page's fake clock
// (never shrinking, never showing half a code line or fence) while the view follows it, a
// wheel up that stops following until "New messages ↓" is pressed, reduced motion showing
// the text at once; and a failed turn whose chips, links and recovery button reach the
// opener and the next turn.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitInNode, waitInPage, waitOnElement } from './support/browser.mjs';
import { startTurn, turnHostForFile, waitForIdle } from './support/harnessTurns.mjs';

// The scenarios share one host and server, each signed in as an account of its own.
const withTurnPage = turnHostForFile();

const PROSE = [
  'The title layer now uses the brand colour, and its stroke follows the same swatch so the outline reads cleanly on dark plates. ',
  'I kept the animation timing as it was; only the colour, the weight and the tracking moved. ',
  'The expression below drives the fill from the control layer, so later colour changes happen in one place.',
].join('');
const CODE = [
  'var control = thisComp.layer("Controls");',
  'var swatch = control.effect("Brand colour")("Color");',
  'var weight = control.effect("Weight")("Slider");',
  'var tracking = control.effect("Tracking")("Slider");',
  'var fade = linear(time, inPoint, inPoint + 0.5, 0, 1);',
  'var base = [swatch[0], swatch[1], swatch[2], 1];',
  '[base[0] * fade, base[1] * fade, base[2] * fade, 1];',
].join('\n');
const CLOSING =
  'Set the Weight slider between 300 and 800 to match the typeface, and the Tracking slider in thousandths of an em. ' +
  'If the plate behind the title changes, pick a new swatch on the control layer and every dependent layer follows. ';

// An answer of exactly `length` code points: prose, a fenced block, then closing prose padded
// to the length.
function answerOf(length) {
  const head = `${PROSE}\n\n\`\`\`js\n${CODE}\n\`\`\`\n\n`;
  let tail = CLOSING;
  while (head.length + tail.length < length) tail += CLOSING;
  return head + tail.slice(0, length - head.length).trimEnd().padEnd(length - head.length, '.');
}

const ANSWER = answerOf(1500);
const FENCE_OPEN = ANSWER.indexOf('```js');
const FENCE_CLOSE = ANSWER.indexOf('```', FENCE_OPEN + 3);
const CODE_LINES = new Set(CODE.split('\n'));

// Cuts that land inside the fence marks and inside code lines, so the deltas split both.
function deltasOf(text, messageId) {
  const cuts = [0, FENCE_OPEN + 2, FENCE_OPEN + 20, FENCE_OPEN + 140, FENCE_CLOSE + 1, FENCE_CLOSE + 200, text.length];
  return cuts.slice(1).map((end, index) => ({
    type: 'assistant.delta',
    payload: { messageId, delta: text.slice(cuts[index], end) },
  }));
}

const EXTRA = Array.from({ length: 8 }, (_, index) => `Note ${index + 1}: the change is reversible from the history panel.`).join('\n\n');

// What the streaming answer shows: its visible length, its code lines, and how far the
// scroll area is from its effective bottom. Run in the page; with a bound ({near} or {away}
// in px) it answers the view only once it lies that near the bottom or further than that.
function streamingView(bound) {
  const message = document.querySelector('.kiv-assistant-message[data-kiv-visible]');
  const code = message?.querySelector('.kiv-code-lines code');
  let area = message?.parentElement ?? null;
  while (area && !['auto', 'scroll'].includes(getComputedStyle(area).overflowY)) area = area.parentElement;
  const clearance = Number.parseFloat(getComputedStyle(area).getPropertyValue('--kiv-composer-dock-clearance'));
  const bottom = area.scrollHeight - area.clientHeight - Math.min(48, Number.isFinite(clearance) ? clearance : 560);
  const view = {
    visible: Number(message?.getAttribute('data-kiv-visible') ?? 0),
    codeLines: code ? code.textContent.split('\n') : null,
    fromBottom: Math.max(0, bottom) - area.scrollTop,
  };
  if (bound === undefined) return view;
  return (bound.near !== undefined ? view.fromBottom <= bound.near : view.fromBottom > bound.away) && view;
}
const readView = (page) => page.evaluate(streamingView);
const waitView = (page, bound, what, timeout) => waitInPage(page, streamingView, bound, what, timeout);

// Moves the clock in steps, checking after each that the text never shrinks, shows no half
// code line or fence, and that the view keeps following.
async function advance(page, total, step, seen) {
  for (let moved = 0; moved < total; moved += step) {
    await page.clock.runFor(step);
    const before = await readView(page);
    const view = await waitView(page, { near: 80 }, `the view within 80 px of the bottom (${before.fromBottom})`, 3000);
    assert.ok(view.visible >= (seen.at(-1) ?? 0), `the shown text never shrinks: ${seen.at(-1)} then ${view.visible}`);
    const shown = Array.from(ANSWER).slice(0, view.visible).join('');
    if (view.visible > FENCE_OPEN) assert.ok(shown.endsWith('\n') || view.visible > FENCE_CLOSE + 3, `no half code line: cut at ${view.visible}`);
    for (const line of view.codeLines ?? []) assert.ok(line === '' || CODE_LINES.has(line), `a whole code line: ${line}`);
    seen.push(view.visible);
  }
}

const pauseClock = async (page) => page.clock.pauseAt((await page.evaluate(() => Date.now())) + 2000);

// Waits in the page until the deltas of the message hold `length` code points.
const waitStreamed = (page, messageId, length, what) =>
  waitInPage(page, ([id, want]) => window.__kivDev.stores.workspace.getState().sessions[0].events
    .filter((event) => event.type === 'conversation.message.delta' && event.messageId === id)
    .reduce((sum, event) => sum + Array.from(event.delta).length, 0) === want, [messageId, length], what);

test('a streamed answer reveals smoothly, follows the bottom, and reduced motion shows it at once', async () => {
  await withTurnPage(
    async ({ host, page }) => {
      await page.setViewportSize({ width: 1000, height: 460 });
      host.setScript({
        turns: [
          [
            ...deltasOf(ANSWER, 'answer'),
            { holdUntilFile: host.holdFile('more') },
            { type: 'assistant.message', payload: { messageId: 'answer', text: ANSWER } },
            { type: 'assistant.message', payload: { messageId: 'notes', text: EXTRA } },
            { holdUntilFile: host.holdFile('finish') },
          ],
          [...deltasOf(ANSWER, 'again'), { holdUntilFile: host.holdFile('never') }],
        ],
      });
      // The clock stands still from before the first delta.
      await pauseClock(page);
      await startTurn(page, 'colour the title');
      await waitStreamed(page, 'answer', 1500, 'the whole answer streamed');
      await page.locator('.kiv-assistant-streaming').waitFor({ state: 'attached' });
      const seen = [];
      await advance(page, 200, 40, seen);
      const share = seen.at(-1) / 1500;
      assert.ok(share >= 0.1 && share <= 0.45, `after 200 ms ${seen.at(-1)} of 1500 code points show`);
      await advance(page, 1000, 100, seen);
      assert.equal(seen.at(-1), 1500);
      assert.equal((await readView(page)).codeLines.join('\n'), CODE);

      // A wheel up stops following; new content offers the button, which returns to the bottom.
      const newMessages = page.locator('.kiv-new-messages', { hasText: 'New messages ↓' });
      const area = await page.locator('.kiv-scroll-area').boundingBox();
      await page.mouse.move(area.x + area.width / 2, area.y + 60);
      await page.mouse.wheel(0, -600);
      await waitView(page, { away: 100 }, 'the view scrolled up', 5000);
      assert.equal(await newMessages.count(), 0);
      host.release('more');
      await newMessages.waitFor({ timeout: 10000 });
      assert.ok((await readView(page)).fromBottom > 100, 'the view stays where the user put it');
      await newMessages.click();
      await waitView(page, { near: 80 }, 'the view back at the bottom');
      await newMessages.waitFor({ state: 'detached' });

      // With reduced motion the next streamed answer shows whole, the clock still paused.
      await page.clock.resume();
      host.release('finish');
      await waitForIdle(page);
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await pauseClock(page);
      await startTurn(page, 'once more');
      await waitStreamed(page, 'again', 1500, 'the second answer streamed');
      const last = page.locator('.kiv-turn').last().locator('.kiv-assistant-message[data-kiv-visible]');
      await waitOnElement(last, (message) => message.getAttribute('data-kiv-visible') === '1500', undefined, 'the whole second answer at once');
    },
    { clock: true },
  );
});

test('a failed turn: its path chip reveals, its link opens, and Retry sends the prompt again', async () => {
  const text = 'The render is at /Users/ada/Renders/title final.png and the guide is on the [site](https://example.com/docs).';
  await withTurnPage(async ({ host, page }) => {
    host.setScript([
      { type: 'assistant.message', payload: { messageId: 'report', text } },
      { type: 'error', payload: { message: 'The connection to the model dropped.', code: 'stream_interrupted' } },
    ]);
    await startTurn(page, 'render the title');
    await waitForIdle(page);
    const turn = page.locator('.kiv-turn').last();
    await turn.locator('.kiv-failure-card').waitFor();

    await turn.locator('.kiv-path-chip').first().click();
    await turn.locator('a', { hasText: 'site' }).click();
    await waitInNode(async () => (await host.calls()).some((call) => call.operation === 'plugin:opener|open_url'), 'the opened link');
    const calls = await host.calls();
    const reveals = calls.filter((call) => call.operation === 'plugin:opener|reveal_item_in_dir');
    const opens = calls.filter((call) => call.operation === 'plugin:opener|open_url');
    assert.equal(reveals.length, 1);
    assert.match(JSON.stringify(reveals[0]), /\/Users\/ada\/Renders\/title final\.png/);
    assert.equal(opens.length, 1);
    assert.match(JSON.stringify(opens[0]), /https:\/\/example\.com\/docs/);

    // Retry hands the turn's prompt to the workspace, which sends it as the next turn.
    host.setScript([{ type: 'assistant.message', payload: { text: 'rendered' } }]);
    const sends = () => host.sidecarLines().filter((line) => line.type === 'turn.send');
    assert.equal(sends().length, 1);
    await turn.locator('[data-kiv-action="retry"]').click();
    await waitInNode(() => sends().length === 2, 'the retried turn in the sidecar');
    assert.match(JSON.stringify(sends()[1]), /render the title/);
    await waitForIdle(page);
  });
});
