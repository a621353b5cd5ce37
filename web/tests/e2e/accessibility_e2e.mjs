// The workspace's screens checked by axe-core in both themes: no violation of impact serious
// or critical on the sign-in screen, the empty workspace, a thread with tool cards, plan and
// collaborators (at its end and its start), the sidebar's conversation menu, and an open
// question card. Each screen is photographed as it was checked. The composer's input is
// named and shows a focus ring.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { openPage, waitHydrated, waitIdle, waitInPage } from './support/browser.mjs';
import { checkScreen, showTheme, THEMES } from './support/accessibility.mjs';
import { scenariosOnFilePeers } from './support/filePeers.mjs';
import { startHarnessHost, startTurn, turnRoutes } from './support/harnessTurns.mjs';
import { pageUrlWith, readyRoute, signIn, signOut } from './support/signIn.mjs';
import { accountOf, callCommand, conversationListRoute, storedConversation } from './support/workspace.mjs';
import { en } from './support/workspaceDialogs.mjs';

const withScenario = scenariosOnFilePeers(() => startHarnessHost());
const rich = JSON.parse(readFileSync(new URL('./fixtures/threads/rich.json', import.meta.url), 'utf8'));
const VIEWPORT = { width: 1280, height: 860 };

const noViolations = (found) => assert.equal(found.length, 0, `serious or critical violations:\n${found.join('\n')}`);

async function signedInPage({ browser, host, backend, user, session }, routes = []) {
  const context = await browser.newContext({ locale: 'en-US', viewport: VIEWPORT, colorScheme: 'light' });
  const { page } = await openPage(context, pageUrlWith(host, backend));
  await signIn(page, backend, { user, session, routes: [...routes, ...turnRoutes(), conversationListRoute([])] });
  return page;
}

test('the sign-in screen and the empty workspace', async () => {
  await withScenario([readyRoute()], async ({ browser, host, backend, user, session }) => {
    const context = await browser.newContext({ locale: 'en-US', viewport: VIEWPORT, colorScheme: 'light' });
    const { page } = await openPage(context, pageUrlWith(host, backend));
    await page.locator('.kiv-signin-dialog').waitFor();
    await waitIdle(page);
    const found = await checkScreen(page, 'sign-in');

    await signIn(page, backend, { user, session, routes: [...turnRoutes(), conversationListRoute([])] });
    await waitIdle(page);
    found.push(...(await checkScreen(page, 'empty-workspace')));
    // The composer's input by its name, ringed while it holds the focus, in both themes.
    const input = page.getByRole('textbox', { name: en['composer.input.label'], exact: true });
    await input.focus();
    const rings = [];
    for (const theme of THEMES) {
      await showTheme(page, theme);
      rings.push(await input.evaluate((element) => `${getComputedStyle(element).outlineStyle} ${getComputedStyle(element).outlineWidth}`));
    }
    await signOut(page);
    noViolations(found);
    assert.deepEqual(rings, ['solid 2px', 'solid 2px']);
  });
});

test('a thread with tool cards, a plan and collaborators', async () => {
  await withScenario(undefined, async (scenario) => {
    const page = await signedInPage(scenario);
    const { events: _none, ...meta } = storedConversation(rich.id, { title: 'Rich thread' });
    await callCommand(page, 'save_conversation', { id: rich.id, account: accountOf(scenario.user), revision: 0, meta, keep: 0, events: rich.events });
    await page.reload();
    await waitHydrated(page);
    await waitInPage(page, (id) => window.__kivDev.stores.workspace.getState().sessions.some((item) => item.id === id), rich.id, 'the stored thread');
    await page.evaluate((id) => window.__kivDev.stores.workspace.getState().selectSession(id), rich.id);
    await page.locator('.kiv-thread .kiv-tool-group-title').first().waitFor();
    await waitIdle(page);
    const found = await checkScreen(page, 'thread');
    // The thread draws only the turns near its view: the first ones, scrolled to.
    await page.locator('.kiv-thread').evaluate((thread) => {
      for (let node = thread.parentElement; node; node = node.parentElement) {
        if (['auto', 'scroll'].includes(getComputedStyle(node).overflowY)) node.scrollTop = 0;
      }
    });
    await page.locator('[data-kiv-slot="0"]:not(.kiv-turn-stub)').waitFor();
    await waitIdle(page);
    found.push(...(await checkScreen(page, 'thread-top')));
    // The sidebar's menu of a conversation, opened over the thread.
    const menu = page.locator('.kiv-context-menu');
    found.push(...(await checkScreen(page, 'sidebar-menu', {
      prepare: async () => {
        if (await menu.count()) return;
        await page.locator('.kiv-conversation-row', { hasText: 'Rich thread' }).click({ button: 'right' });
        await menu.waitFor();
      },
    })));
    await signOut(page);
    noViolations(found);
  });
});

test('an open question card', async () => {
  await withScenario(undefined, async (scenario) => {
    const question = { title: 'Kiv needs input', questions: [{ id: 'look', question: 'Which look?', options: [{ label: 'Warm', description: 'Orange light' }, { label: 'Cold' }] }, { id: 'name', question: 'What should the title say?' }] };
    scenario.host.setScript([
      { type: 'tool.invoke', payload: { requestId: 'q1', toolUseId: 'q1', toolName: 'request_user_input', arguments: question } },
      { type: 'request_user_input', afterResult: 'q1', payload: { requestId: 'q1', ...question } },
    ]);
    const page = await signedInPage(scenario);
    await startTurn(page, 'make a title');
    await page.locator('.kiv-question-card[data-kiv-pending="true"] .kiv-question-title', { hasText: 'Which look?' }).waitFor();
    const found = await checkScreen(page, 'question');
    // The question stays open: signing out ends the turn with it.
    await signOut(page);
    noViolations(found);
  });
});
