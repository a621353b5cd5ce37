// Feedback from the settings dialog's footer: the request that reaches Kiv-Server carries
// the kind, the title, the message and a context built from the page's state, key for key;
// the thanks view is photographed and the dialog closes by itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, waitForCount, waitInPage } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, signIn, TEST_USER } from './support/signIn.mjs';
import { en, openSettings, photograph, settingsDialog } from './support/workspaceDialogs.mjs';

const CONVERSATION = {
  id: 'conv-1', title: 'Titles', events: [{ type: 'user.message' }, { type: 'task.completed' }], modelId: 'kiv-lite', kivAvatar: 'kiv', status: 'idle',
  createdAt: '2026-03-01T00:00:00.000Z', updatedAt: '2026-03-01T00:00:00.000Z', backgroundAgents: [], queuedMessages: [],
  serverConversationId: 'srv-c', serverRunId: 'srv-r', serverResponseId: 'srv-resp', responseStatus: 'completed', backendTraceStatus: 'synced', lastServerSequence: 7,
};
const CONFIG = { version: 'cfg-9', channel: 'alpha', features: { responseAttachments: false }, zindle: { enabled: true } };
const REFERENCES = [{ type: 'layer', compName: 'Main', label: 'Main › Title', layerName: 'Title', layerIndex: 1 }];
const ATTACHMENTS = [{ id: 'att-1', name: 'frame.png', size: 1234, type: 'image/png', uploadStatus: 'uploaded', serverAttachmentId: 'srv-att', localPath: '/secret/path' }];
const TEXT = `The export of the lower third lost its easing   when I\nrendered twice in a row and then reopened it`;

test('feedback carries the page state as its context and thanks the user', async () => {
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1100, height: 760 } });
      const { page } = await openPage(context, pageUrlWith(host, backend));
      await signIn(page, backend, { routes: [{ method: 'POST', path: '/api/feedback', body: { ok: true } }] });
      // The workspace's own After Effects status (no After Effects here) has settled before
      // the test puts its state in.
      await waitInPage(page, () => window.__kivDev.stores.workspace.getState().runtimeStatus.aeConnection === 'disconnected', undefined, 'the runtime status');
      await openSettings(page);
      await settingsDialog(page).getByRole('button', { name: en['settings.feedback.label'] }).click();
      const dialog = page.locator('dialog[aria-labelledby="kiv-feedback-title"]');
      await dialog.waitFor();
      assert.equal(await settingsDialog(page).count(), 0);
      const send = dialog.getByRole('button', { name: en['feedback.submit'] });
      await dialog.getByRole('textbox').fill('   ');
      assert.equal(await send.isDisabled(), true);
      await dialog.getByRole('button', { name: en['feedback.kind.bug'] }).click();
      await dialog.getByRole('textbox').fill(TEXT);
      // The test's page state goes in right before the send, after every load of the workspace.
      const settings = await page.evaluate(
        ([conversation, config, references, attachments]) => {
          const store = window.__kivDev.stores.workspace;
          store.setState({ sessions: [conversation], activeSessionId: conversation.id, remoteAppConfig: config, selectedReferences: references, attachments });
          return store.getState().settings;
        },
        [CONVERSATION, CONFIG, REFERENCES, ATTACHMENTS],
      );
      await send.click();
      await dialog.getByText(en['feedback.thanksTitle']).waitFor();
      await photograph(page, 'feedback-thanks');

      const posted = (await backend.requests()).filter((request) => request.path === '/api/feedback');
      assert.equal(posted.length, 1);
      const body = JSON.parse(posted[0].body);
      const runtime = await page.evaluate(() => window.__kivDev.stores.workspace.getState().runtimeStatus);
      const runtimeFields = {};
      for (const key of ['aeConnection', 'label', 'platform', 'arch', 'osVersion', 'appVersion', 'aeProcessRunning', 'detail']) {
        if (runtime[key] !== undefined) runtimeFields[key] = runtime[key];
      }
      const client = await page.evaluate(() => ({
        userAgent: navigator.userAgent, language: navigator.language, platform: navigator.platform,
        viewport: { width: window.innerWidth, height: window.innerHeight, devicePixelRatio: window.devicePixelRatio },
      }));
      const { native, submittedAt, ...sent } = body.context;
      assert.ok(!Number.isNaN(Date.parse(submittedAt)));
      assert.deepEqual(Object.keys(native).sort(), ['appVersion', 'arch', 'osVersion', 'platform']);
      assert.deepEqual({ ...body, context: sent }, {
        type: 'bug',
        title: 'The export of the lower third lost its easing when I rend...',
        message: TEXT.trim(),
        context: {
          surface: 'feedback-modal',
          feedbackType: 'bug',
          appVersion: '0.10.0',
          platform: runtime.platform,
          arch: runtime.arch,
          osVersion: runtime.osVersion,
          appRuntimeVersion: runtime.appVersion,
          conversationId: 'srv-c',
          runId: 'srv-r',
          responseId: 'srv-resp',
          session: { id: 'conv-1', title: 'Titles', status: 'idle', responseStatus: 'completed', backendTraceStatus: 'synced', lastServerSequence: 7, eventCount: 2 },
          runtime: runtimeFields,
          settings: { modelId: settings.modelId, backendBaseUrl: settings.backendBaseUrl, backendEnabled: true, autoRenameSessions: true },
          remoteConfig: { version: 'cfg-9', channel: 'alpha', responseAttachmentsEnabled: false, zindleEnabled: true },
          user: { id: TEST_USER.id, email: TEST_USER.email, displayName: TEST_USER.nickname, status: 'signedIn' },
          references: [{ type: 'layer', compName: 'Main', label: 'Main › Title', layerName: 'Title' }],
          attachments: [{ id: 'att-1', name: 'frame.png', size: 1234, type: 'image/png', uploadStatus: 'uploaded', serverAttachmentId: 'srv-att' }],
          client,
        },
      });
      // The thanks view closes by itself after 3 s.
      await waitForCount(dialog, 0, 'the dialog to close by itself');
    });
  } finally {
    await backend.stop();
  }
});
