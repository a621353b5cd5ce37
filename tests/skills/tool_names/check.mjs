// Every tool that the base prompt, the built-in agents and the shipped Skills mention must
// be offered by the runtime, the page, the core or the harness script. The base prompt and
// the agent files are read as the core writes them (a real kiv_dev_host lays out its
// builtin folder); the Skills from resources/KivSkills.
//
// Run directly to see the report:
//   KIV_DEV_HOST_BIN=build/debug/src/bin/kiv_dev_host/kiv_dev_host node tests/skills/tool_names/check.mjs
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { startDevHost } from '../../../web/tests/e2e/support/devHost.mjs';
import { agentFile, proseToolMentions, skillFileMentions } from './mentions.mjs';
import { offeredTools, repoRoot } from './offered.mjs';

export const shippedSkillsRoot = join(repoRoot, 'resources/KivSkills');

const markdownFiles = (folder) =>
  readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && entry.name.endsWith('.md'))
    .map((entry) => join(entry.parentPath ?? entry.path, entry.name))
    .sort();

// Mentions of a folder of Skills: {where, names} per Markdown file.
export function skillMentions(root) {
  return markdownFiles(root).map((file) => ({ where: relative(root, file), names: skillFileMentions(file, readFileSync(file, 'utf8')) }));
}

// The base prompt and the agent files, as the core writes them into builtin/.
export async function builtinMentions() {
  const host = await startDevHost();
  try {
    const response = await fetch(`${host.origin}/__kiv/invoke`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${host.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd: 'ensure_system_dirs', args: {}, window: 'main' }),
    });
    const answer = await response.json();
    if (!answer.ok) throw new Error(`ensure_system_dirs failed: ${JSON.stringify(answer.error)}`);
    const builtin = join(host.home, '.kiv-files/builtin');
    const agents = readdirSync(join(builtin, 'agents')).sort().map((file) => ({ file, ...agentFile(readFileSync(join(builtin, 'agents', file), 'utf8')) }));
    const agentNames = new Set(agents.map((agent) => agent.name));
    const notAgents = (names) => names.filter((name) => !agentNames.has(name));
    return {
      builtin,
      mentions: [
        { where: 'builtin/KIV.md', names: notAgents(proseToolMentions(readFileSync(join(builtin, 'KIV.md'), 'utf8'))) },
        ...agents.map((agent) => ({ where: `builtin/agents/${agent.file}`, names: notAgents(agent.mentions) })),
      ],
      stop: () => host.stop(),
    };
  } catch (failure) {
    await host.stop();
    throw failure;
  }
}

// Missing names, each with the texts that mention it, in name order.
export function missingTools(mentions, offered) {
  const missing = new Map();
  for (const { where, names } of mentions) {
    for (const name of names) {
      if (offered.has(name)) continue;
      const places = missing.get(name) ?? [];
      if (!places.includes(where)) places.push(where);
      missing.set(name, places);
    }
  }
  return new Map([...missing].sort(([a], [b]) => (a < b ? -1 : 1)));
}

export const describeMissing = (missing) => [...missing].map(([name, places]) => `${name} (mentioned in ${places.join(', ')})`).join('\n');

if (process.argv[1] === new URL(import.meta.url).pathname) {
  const builtin = await builtinMentions();
  try {
    const missing = missingTools([...builtin.mentions, ...skillMentions(shippedSkillsRoot)], await offeredTools());
    process.stdout.write(missing.size === 0 ? 'Every mentioned tool is offered.\n' : `${describeMissing(missing)}\n`);
  } finally {
    await builtin.stop();
  }
}
