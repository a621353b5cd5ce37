// Questions end to end on a development host whose harness is the shared fake: a letter
// answers an item, Ctrl+Enter sends every item's line, Escape leaves the text box then skips.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitForCount, waitInNode } from './support/browser.mjs';
import { screenshot, startTurn, withTurnHost } from './support/harnessTurns.mjs';

// Keys typed in the composer belong to the draft; the user's keys here go to the page.
const leaveTextFields = (page) => page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());

const answers = (host) => host.sidecarLines().filter((line) => line.type === 'answer');

// A question as the harness asks it: the tool call the page answers, then the question.
const askUser = (requestId, question, after = {}) => [
  { type: 'tool.invoke', ...after, payload: { requestId, toolUseId: requestId, toolName: 'request_user_input', arguments: question } },
  { type: 'request_user_input', afterResult: requestId, payload: { requestId, ...question } },
];

test('questions by keyboard: a letter answers item 1, Ctrl+Enter sends both lines; Escape twice skips', async () => {
  const first = { title: 'Kiv needs input', questions: [{ id: 'look', question: 'Which look?', options: [{ label: 'Warm' }, { label: 'Cold' }] }, { id: 'name', question: 'What should the title say?' }] };
  const second = { title: 'Keep the timing?', questions: [{ id: 'timing', question: 'Keep the timing?', options: [{ label: 'Keep' }, { label: 'Shorter' }] }] };
  const script = [
    ...askUser('q1', first),
    ...askUser('q2', second, { afterAnswer: 'q1' }),
    { type: 'assistant.message', afterAnswer: 'q2', payload: { messageId: 'm1', text: 'All set.' } },
  ];
  await withTurnHost({ script }, async ({ host, page }) => {
    await startTurn(page, 'make a title');
    // The open question's card, once it is answerable.
    const card = page.locator('.kiv-question-card[data-kiv-pending="true"]');
    await card.locator('.kiv-question-title', { hasText: 'Which look?' }).waitFor();
    await leaveTextFields(page);
    await page.keyboard.press('b');
    await card.locator('.kiv-question-title', { hasText: 'What should the title say?' }).waitFor();
    // Typing waits for the answer field to hold the focus: letters typed before it does go
    // to the card, where they pick options.
    await card.locator('textarea:focus').waitFor();
    await page.keyboard.type('Sunset');
    await page.keyboard.press('Control+Enter');
    await waitInNode(async () => answers(host).length === 1, 'the first answer');
    assert.equal(answers(host)[0].requestId, 'q1');
    assert.equal(answers(host)[0].answer, 'look: Cold\nname: Sunset');

    await card.locator('.kiv-question-title', { hasText: 'Keep the timing?' }).waitFor();
    await leaveTextFields(page);
    await page.keyboard.press('c');
    await card.locator('textarea:focus').waitFor();
    await page.keyboard.type('half');
    await screenshot(page, 'thread-question.png');
    await page.keyboard.press('Escape');
    await card.locator('textarea').waitFor({ state: 'detached' });
    assert.equal(answers(host).length, 1);
    await page.keyboard.press('Escape');
    await waitInNode(async () => answers(host).length === 2, 'the skipped answer');
    assert.equal(answers(host)[1].answer, 'Skipped');
    await page.locator('.kiv-assistant-final', { hasText: 'All set.' }).waitFor();
    // The skipped question turns into its answer line once the harness confirms it, which
    // may come after the final message.
    await waitForCount(page.locator('.kiv-resolved-answer'), 2, 'both answers shown as resolved');
  });
});
