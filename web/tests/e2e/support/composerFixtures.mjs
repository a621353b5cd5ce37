// Fixtures of the composer's end-to-end checks: enabled and disabled skills, a local plugin
// with one command, and the composer fields of the workspace store.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { waitForCount, waitIdle, waitInPage, waitOnElement } from './browser.mjs';
import { callCommand } from './workspace.mjs';

function writeFile(path, content) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, content);
}

// "alpha-cuts" and "beta-grade" enabled, "hidden-skill" disabled, in the host's skill folder;
// the Skills shipped with the program are switched off, so the menus hold only these.
export async function installSkillFixtures(page, host) {
  const { skillRoot, skills } = await callCommand(page, 'list_local_skills');
  for (const name of ['beta-grade', 'alpha-cuts', 'hidden-skill']) {
    writeFile(join(skillRoot, name, 'SKILL.md'), `---\nname: ${name}\ndescription: ${name} for tests\n---\nbody\n`);
  }
  const state = { 'hidden-skill': { enabled: false } };
  for (const skill of skills) if (skill.source === 'bundled') state[skill.id] = { enabled: false };
  writeFile(join(host.home, '.local/share/app.velmor.kiv/skill-state.json'), JSON.stringify(state));
}

// An enabled local plugin "trim-kit" with the command "trim".
export async function installPluginFixture(page, scratch) {
  const folder = join(scratch, 'trim-kit');
  writeFile(join(folder, '.claude-plugin/plugin.json'), JSON.stringify({ name: 'trim-kit', displayName: 'Trim Kit', version: '1.0.0', description: 'Trims' }));
  writeFile(join(folder, 'commands/trim.md'), '---\nname: trim\ndescription: Trim the selected layers\n---\nTrim them.\n');
  const plugin = await callCommand(page, 'plugin_install', { source: folder });
  await callCommand(page, 'plugin_set_enabled', { name: plugin.name, enabled: true });
}

export const composerState = (page) =>
  page.evaluate(() => {
    const state = window.__kivDev.stores.workspace.getState();
    return JSON.parse(JSON.stringify({
      draft: state.draft,
      references: state.selectedReferences,
      skills: state.selectedSkills,
      timeComp: state.referenceTimeComp ?? null,
      connection: state.runtimeStatus.aeConnection,
      activeSessionId: state.activeSessionId,
      sessions: state.sessions,
    }));
  });

export const waitConnected = (page) =>
  waitInPage(page, () => window.__kivDev.stores.workspace.getState().runtimeStatus.aeConnection === 'connected', undefined, 'the After Effects connection', 40000);

export const chipLabels = (page, kind) => page.locator(`.kiv-composer-input .kiv-composer-${kind} .kiv-composer-chip-label`).allTextContents();

// Picks the layer of Main at `index` from the reference panel that "@" opens. The panel
// ignores arrows while it reads the comps and layers (pending work of the page), so the
// highlight moves once the layers show and the page is idle.
export async function referenceLayer(page, index) {
  await page.keyboard.type('@');
  const rows = page.locator('[data-kiv-reference-panel] .kiv-reference-row');
  await waitForCount(rows, 2, 'the layers of Main');
  await waitIdle(page);
  for (let step = 0; step < index; step += 1) await page.keyboard.press('ArrowDown');
  await waitOnElement(rows.nth(index), (row) => row.getAttribute('aria-selected') === 'true', undefined, `the layer row ${index} highlighted`);
  await page.keyboard.press('Enter');
  await page.locator('[data-kiv-reference-panel]').waitFor({ state: 'detached' });
}

export async function clearComposer(page) {
  await page.evaluate(() => window.__kivDev.stores.workspace.setState({ draft: '', selectedReferences: [], selectedSkills: [] }));
  await waitOnElement(page.locator('.kiv-composer-input'), (input) => input.textContent === '', undefined, 'an empty composer');
}
