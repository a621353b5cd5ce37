// Delivered files end to end: a card of five real files described by the core (one gone
// by the time it is shown), revealed through the dev host's opener double, and a lone
// script whose Run in AE sends the next turn with its path written as JSON.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitInNode } from './support/browser.mjs';
import { screenshot, startTurn, waitForIdle, withTurnHost } from './support/harnessTurns.mjs';

const deliver = (requestId, paths) => [
  { type: 'tool.started', payload: { toolCallId: requestId, toolName: 'deliver_files', arguments: { paths } } },
  { type: 'tool.invoke', payload: { requestId, toolUseId: requestId, toolName: 'deliver_files', arguments: { paths } } },
  { type: 'assistant.message', afterResult: requestId, payload: { messageId: `${requestId}-m`, text: 'Delivered.' } },
];

test('a card of five files, one gone: reveal all reaches the opener; a lone script runs in AE with its quoted path', async () => {
  await withTurnHost({ script: [] }, async ({ host, page }) => {
    const out = join(host.home, '.local/share/app.velmor.kiv/generated/out');
    mkdirSync(join(out, 'title-kit'), { recursive: true });
    const files = {
      script: join(out, 'build "titles".jsx'),
      expression: join(out, 'wiggle.txt'),
      image: join(out, 'frame.png'),
      skill: join(out, 'title-kit'),
      gone: join(out, 'notes.md'),
    };
    writeFileSync(files.script, 'app.project;\n');
    writeFileSync(files.expression, 'wiggle(2, 30)\n');
    execFileSync('convert', ['-size', '64x48', 'xc:#3366cc', files.image]);
    writeFileSync(join(files.skill, 'SKILL.md'), '---\nname: title-kit\ndescription: Titles\n---\nMake titles.\n');
    writeFileSync(files.gone, '# Notes\n');
    host.setScript({ turns: [deliver('d1', Object.values(files)), deliver('d2', [files.script]), []] });

    await startTurn(page, 'deliver everything');
    await waitForIdle(page);
    const card = page.locator('.kiv-delivered').first();
    await card.locator('.kiv-delivered-header', { hasText: 'Delivered 5 files' }).waitFor();
    rmSync(files.gone);
    // Shown again, the card describes its files afresh.
    await page.reload();
    await card.locator('.kiv-delivered-row').nth(4).waitFor();
    const kinds = await card.locator('.kiv-delivered-row').evaluateAll((rows) => rows.map((row) => row.getAttribute('data-kiv-kind')));
    assert.deepEqual(kinds, ['script', 'expression', 'image', 'skill', 'other']);
    await card.locator(`[data-kiv-file="${files.gone}"]`, { hasText: 'File not found.' }).waitFor();
    await screenshot(page, 'thread-delivered-files.png');
    await card.locator('.kiv-delivered-header button', { hasText: 'Show all in Finder' }).click();
    await waitInNode(async () => (await host.calls()).filter((call) => call.operation === 'plugin:opener|reveal_item_in_dir').length === 4, 'four reveals');

    await startTurn(page, 'just the script');
    await waitForIdle(page);
    const lone = page.locator('.kiv-delivered').nth(1);
    await lone.locator('[data-kiv-action="runInAe"]').click();
    await waitInNode(async () => host.sidecarLines().filter((line) => line.type === 'turn.send').length === 3, 'the third turn');
    const sent = host.sidecarLines().filter((line) => line.type === 'turn.send')[2];
    assert.ok(JSON.stringify(sent).includes(JSON.stringify(`Execute this script file in After Effects: ${JSON.stringify(files.script)}.`).slice(1, -1)), JSON.stringify(sent).slice(0, 400));
  });
});
