// Opening the workspace's dialogs from a test, the text tables, and screenshots.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const en = JSON.parse(readFileSync(new URL('../../../src/texts/en.json', import.meta.url), 'utf8'));
export const zh = JSON.parse(readFileSync(new URL('../../../src/texts/zh-CN.json', import.meta.url), 'utf8'));

export function fill(text, params = {}) {
  return text.replace(/\{(\w+)\}/g, (whole, name) => (name in params ? String(params[name]) : whole));
}

export const settingsDialog = (page) => page.locator('[role="dialog"][aria-labelledby="settings-title"]');

// Opens the settings dialog as the workspace does and waits for it.
export async function openSettings(page) {
  await page.evaluate(() => window.__kivDev.stores.workspace.getState().setSettingsOpen(true, 'general'));
  await settingsDialog(page).waitFor();
}

export const settingsSwitch = (page, name) => settingsDialog(page).getByRole('switch', { name, exact: true });

export async function photograph(page, name) {
  const dir = process.env.KIV_E2E_ARTIFACTS ?? join(tmpdir(), 'kiv-e2e-artifacts');
  mkdirSync(dir, { recursive: true });
  const image = await page.screenshot({ path: join(dir, `${name}.png`) });
  assert.ok(image.length > 1000, `${name} screenshot`);
}

export const storedJson = (page, key) => page.evaluate((name) => JSON.parse(localStorage.getItem(name) ?? 'null'), key);
