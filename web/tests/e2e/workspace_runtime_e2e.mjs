// The After Effects status in the top bar and the sidebar follows the process list and the
// Kiv Runtime: with an After Effects process and the fake runtime reporting the panel and a
// project, the sidebar names the project (URI escapes decoded) and the dot turns green.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, waitOnElement } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { fakeRuntimeWithProject } from './support/fakeRuntime.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, signIn } from './support/signIn.mjs';
import { conversationListRoute } from './support/workspace.mjs';

test('a running After Effects with the panel connected shows the decoded project name and a green dot', async () => {
  const scratch = mkdtempSync(join(tmpdir(), 'kiv-runtime-e2e-'));
  const project = { projectName: 'My%20Shot.aep', projectPath: join(scratch, 'My Shot.aep'), projectDirectory: scratch, isSaved: true, activeCompName: 'Main' };
  const runtime = fakeRuntimeWithProject(scratch, project);
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      const context = await browser.newContext();
      const { page } = await openPage(context, pageUrlWith(host, backend));
      await signIn(page, backend, { routes: [conversationListRoute([])], onboarded: true });
      const name = page.locator('.kiv-project-name');
      await waitOnElement(name, (element) => element.textContent === 'My Shot.aep', undefined, 'the decoded project name', 40000);
      assert.equal(await page.locator('.kiv-top-bar .kiv-status-dot').getAttribute('data-connected'), 'true');
      assert.equal(await page.locator('.kiv-project-button').getAttribute('data-connected'), 'true');
      assert.equal(await page.locator('.kiv-ae-status').textContent(), 'Connected to After Effects');
    }, { env: runtime.env });
  } finally {
    runtime.stop();
    await backend.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
});
