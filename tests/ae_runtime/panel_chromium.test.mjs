// The shipped panel page in Chromium against the real runtime: it connects, shows the
// bridge Dock's buttons and runs a button's script in the emulated After Effects.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { loadHost } from '../fakes/ae/host_context.js';
import { openPanelInChromium } from '../fakes/ae/chromium_panel.js';

const panelDir = path.resolve('resources/KivTools/ae-cep-extension');
const runtimeMain = path.resolve('resources/KivTools/ae-mcp-server/src/runtime/main.js');
const fixture = JSON.parse(fs.readFileSync('tests/fakes/ae/fixture.json', 'utf8'));
const stamp = '2026-01-02T03:04:05Z';

const dock = {
  version: 1,
  updatedAt: stamp,
  buttons: [
    { id: 'rename', name: 'Rename', createdAt: stamp, updatedAt: stamp, icon: { type: 'text', text: 'R' },
      action: { type: 'jsx', code: "app.project.item(1).layer(1).name = 'From Dock'" } },
    { id: 'wiggle', name: '<b>Wig</b>', createdAt: stamp, updatedAt: stamp,
      icon: { type: 'svg', svg: '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><circle cx="8" cy="8" r="6" fill="red"/></svg>' },
      action: { type: 'expression', code: 'wiggle(5, 50)' } },
  ],
};

test('the panel connects, shows the Dock and runs its buttons', { timeout: 120000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kiv-panel-'));
  const userData = path.join(dir, 'user data');
  const bridgeDir = path.join(userData, 'Kiv/Dorvane_Bridge');
  fs.mkdirSync(bridgeDir, { recursive: true });
  fs.writeFileSync(path.join(bridgeDir, 'dock.json'), JSON.stringify(dock));
  const runtime = spawn(process.execPath, [runtimeMain], { env: { ...process.env, KIV_AE_BRIDGE_DIR: bridgeDir }, stdio: ['pipe', 'ignore', 'inherit'] });
  const events = [];
  const host = loadHost({ panelDir, fixture: structuredClone(fixture), record: (event) => events.push(event) });
  const panel = await openPanelInChromium({ panelDir, userData, evalHostScript: host.evalHostScript, aeVersion: '24.3x1' });
  try {
    const { page } = panel;
    await page.waitForFunction(() => document.getElementById('status').textContent === 'connected', null, { timeout: 60000 });
    await page.waitForFunction(() => document.querySelectorAll('#dock button').length === 2, null, { timeout: 60000 });
    const shot = path.join(process.env.KIV_TEST_ARTIFACTS ?? dir, 'kiv-panel.png');
    await page.screenshot({ path: shot });
    assert.deepEqual([...fs.readFileSync(shot).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
    const buttons = await page.$$eval('#dock button', (nodes) => nodes.map((node) => ({
      id: node.dataset.dockId, label: node.textContent, icon: node.querySelector('img').src, markup: node.querySelector('b') !== null })));
    assert.deepEqual(buttons.map((button) => button.id), ['rename', 'wiggle']);
    assert.equal(buttons[1].label, '<b>Wig</b>');
    assert.equal(buttons[1].markup, false);
    assert.ok(buttons.every((button) => button.icon.startsWith('data:image/svg+xml')));

    await page.click('#dock button[data-dock-id="rename"]');
    for (let i = 0; i < 100 && host.app.project.item(1).layer(1).name !== 'From Dock'; i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(host.app.project.item(1).layer(1).name, 'From Dock');

    await page.click('#dock button[data-dock-id="wiggle"]');
    const position = () => host.app.project.item(1).layer(1).property('ADBE Transform Group').property('ADBE Position');
    for (let i = 0; i < 100 && position().expression !== 'wiggle(5, 50)'; i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(position().expression, 'wiggle(5, 50)');
    assert.equal(fs.readFileSync(path.join(bridgeDir, 'dock.json'), 'utf8'), JSON.stringify(dock), 'the panel never writes the Dock');
  } finally {
    await panel.close();
    await new Promise((resolve) => {
      runtime.on('exit', resolve);
      runtime.stdin.end();
    });
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
