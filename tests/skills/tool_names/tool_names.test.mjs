// The tool-name consistency check: a made-up tool in a Skill is named as missing, and the
// real instructions (the core's base prompt and agents, the shipped Skills) mention no tool
// that the program does not offer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { builtinMentions, describeMissing, missingTools, shippedSkillsRoot, skillMentions } from './check.mjs';
import { offeredTools } from './offered.mjs';

const offered = await offeredTools();

test('a made-up tool in a Skill is named as missing, code and offered tools are not', () => {
  const fixture = join(import.meta.dirname, 'fixtures/skills');
  const missing = missingTools(skillMentions(fixture), offered);
  assert.deepEqual(Object.fromEntries(missing), {
    ConjureLayers: ['made-up/SKILL.md'],
    sparkle_everything: ['made-up/SKILL.md', 'made-up/references/notes.md'],
  });
  assert.match(describeMissing(missing), /^ConjureLayers \(mentioned in made-up\/SKILL.md\)$/m);
});

test('every tool the instructions mention is offered', async () => {
  const builtin = await builtinMentions();
  try {
    const missing = missingTools([...builtin.mentions, ...skillMentions(shippedSkillsRoot)], offered);
    assert.equal(missing.size, 0, `tools mentioned but offered nowhere:\n${describeMissing(missing)}`);
    // The core copied the shipped Skills into its builtin folder unchanged.
    for (const { where } of skillMentions(shippedSkillsRoot)) {
      assert.equal(readFileSync(join(builtin.builtin, 'skills', where), 'utf8'), readFileSync(join(shippedSkillsRoot, where), 'utf8'), where);
    }
  } finally {
    await builtin.stop();
  }
});
