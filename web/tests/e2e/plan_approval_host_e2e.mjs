// Plan approval on the host route: the core keeps the plan's approval request, the page
// turns it into the pending question with its plan, the answer goes back through a claim
// to the harness, and the plan that follows becomes the conversation's plan, archived
// complete when the turn ends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { openPage, waitInPage } from './support/browser.mjs';
import { jsonLines } from './support/harnessTurns.mjs';
import { withDevHost } from './support/session.mjs';

const FAKES = resolve('../tests/fakes');
const PLAN = {
  planId: 'plan-1',
  title: 'Lower thirds',
  steps: [
    { id: 's1', step: 'Read the comp', kind: 'read', status: 'pending' },
    { id: 's2', step: 'Build the titles', kind: 'edit', status: 'pending' },
  ],
  status: 'active',
};

// The shared fake sidecar in script mode behind the host, with a stub runtime.
const harnessHost = {
  env: (root) => {
    mkdirSync(join(root, 'runtime/src/runtime'), { recursive: true });
    writeFileSync(join(root, 'runtime/src/runtime/main.js'), '// stub runtime\n');
    return {
      KIV_AE_MCP_SERVER_ROOT: join(root, 'runtime'),
      KIV_AE_BRIDGE_DIR: join(root, 'bridge'),
      KIV_FAKE_SIDECAR_MODE: 'script',
      KIV_FAKE_SIDECAR_SCRIPT: join(root, 'script.json'),
      KIV_FAKE_SIDECAR_RECORD: join(root, 'record'),
    };
  },
  args: (root) => {
    const resources = join(root, 'app/resources');
    mkdirSync(join(resources, 'KivSidecar/dist'), { recursive: true });
    mkdirSync(join(resources, 'KivTools/node'), { recursive: true });
    mkdirSync(join(resources, 'KivSkills'), { recursive: true });
    symlinkSync(join(FAKES, 'sidecar/main.js'), join(resources, 'KivSidecar/dist/main.js'));
    symlinkSync('/usr/bin/node', join(resources, 'KivTools/node/node'));
    return ['--resource-dir', join(root, 'app')];
  },
};

function approvalScript(requestId) {
  return [
    {
      type: 'tool.invoke',
      payload: {
        requestId, toolUseId: requestId, toolName: 'update_plan', target: 'client', phase: 'approval',
        question: { title: PLAN.title, planApproval: PLAN },
      },
    },
    {
      type: 'plan.updated', afterResult: requestId,
      payload: { planSource: 'model', plan: { ...PLAN, steps: [{ ...PLAN.steps[0], status: 'in_progress' }, PLAN.steps[1]] } },
    },
  ];
}

// The page follows the session's harness events and folds them into conversation events.
async function followSession(page) {
  await page.evaluate(async () => {
    window.__e2eEvents = [];
    await window.__kivDev.bridge.listenEvent('kiv-harness-event', (record) => {
      const event = record.payload;
      if (event.sessionId !== 's1') return;
      window.__e2eEvents.push(...window.__kivDev.engine.harnessEventToConversationEvents(event));
      if (event.type === 'session.ready' || event.generation !== undefined) window.__e2eGeneration = event.generation;
    });
  });
}

const invoke = (page, cmd, args) => page.evaluate(({ name, values }) => window.__kivDev.bridge.callCommand(name, values), { name: cmd, values: args });

// The page's answer to a host question: claim it, then hand the answer to the harness.
async function answer(page, requestId, text) {
  const generation = await page.evaluate(() => window.__e2eGeneration);
  const claim = await invoke(page, 'harness_claim_client_tool', { sessionId: 's1', generation, requestId, clientInstanceId: 'e2e-page' });
  assert.equal(claim.phase, 'approval');
  await invoke(page, 'harness_client_tool_result', {
    sessionId: 's1', generation, requestId, claimEpoch: claim.claimEpoch, phase: 'approval', output: { answer: text },
  });
}

// A host session on the page whose turn asks to approve the plan; answers the page and the
// pending question it shows.
async function askForApproval(host, browser, requestId) {
  writeFileSync(join(host.root, 'script.json'), JSON.stringify(approvalScript(requestId)));
  const { page } = await openPage(await browser.newContext(), host.pageUrl());
  await followSession(page);
  await invoke(page, 'harness_start_session', { config: { sessionId: 's1', toolExecution: 'host' } });
  await waitInPage(page, () => window.__e2eGeneration !== undefined, undefined, 'session.ready');
  await invoke(page, 'harness_send_turn', { sessionId: 's1', runId: `run-${requestId}`, prompt: 'Plan the titles', model: 'kiv-lite' });
  const asked = await waitInPage(page, () => window.__kivDev.engine.buildTurnState(window.__e2eEvents).pendingUserInput, undefined, 'the approval question');
  return { page, asked };
}

function recordedResults(root) {
  return jsonLines(join(root, 'record')).filter((command) => command.type === 'tool.result');
}

test('a host plan approval is asked, approved through a claim, and its plan archived complete', async () => {
  await withDevHost(async ({ host, browser }) => {
    const { page, asked } = await askForApproval(host, browser, 'approve-1');
    assert.deepEqual(asked, { id: 'approve-1', title: 'Lower thirds', questions: [], planApproval: PLAN });

    await answer(page, 'approve-1', 'Approve plan');
    const ended = await waitInPage(page, () => {
      const state = window.__kivDev.engine.buildTurnState(window.__e2eEvents);
      return state.runTerminal ? state : undefined;
    }, undefined, 'the end of the turn');
    assert.deepEqual(recordedResults(host.root).map((command) => [command.requestId, command.output]), [['approve-1', { answer: 'Approve plan' }]]);

    // The conversation's plan as the plan update after the answer left it, before the turn ended.
    const activePlan = await page.evaluate(() => {
      const events = window.__e2eEvents;
      const last = events.map((event) => event.type).lastIndexOf('plan.updated');
      return window.__kivDev.engine.planFromEvents(events.slice(0, last + 1));
    });
    assert.equal(activePlan.planId, 'plan-1');
    assert.deepEqual(activePlan.steps.map((step) => [step.id, step.status]), [['s1', 'in_progress'], ['s2', 'pending']]);
    assert.equal(ended.taskResult.terminalStatus, 'completed');
    assert.deepEqual(ended.plan.steps.map((step) => step.state), ['completed', 'completed']);
    const archived = await page.evaluate(({ plan, result }) =>
      window.__kivDev.engine.archivePlan(plan, window.__kivDev.engine.isCompleteResult(result)), { plan: activePlan, result: ended.taskResult });
    assert.equal(archived.archived, true);
    assert.equal(archived.status, 'completed');
    assert.deepEqual(archived.steps.map((step) => step.status), ['completed', 'completed']);
  }, harnessHost);
});

test('a revision answer reaches the harness as the user wrote it', async () => {
  await withDevHost(async ({ host, browser }) => {
    const { page } = await askForApproval(host, browser, 'approve-2');
    await answer(page, 'approve-2', 'Add a render step first');
    await waitInPage(page, () => window.__kivDev.engine.buildTurnState(window.__e2eEvents).runTerminal, undefined, 'the end of the turn');
    assert.deepEqual(recordedResults(host.root).map((command) => command.output), [{ answer: 'Add a render step first' }]);
  }, harnessHost);
});
