// The runtime's catalogue is the one definition of every After Effects tool. The programs
// that must keep their own list (the ES3 panel, the core, the page, the harness script) are
// read here and every name or fact that differs from the catalogue is listed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { loadHost } from '../fakes/ae/host_context.js';
import { PANEL_JOBS, callChangesProject, runtimeFacts, toolCatalogue } from '../../resources/KivTools/ae-mcp-server/src/runtime/catalogue.js';

const read = (file) => fs.readFileSync(path.resolve(file), 'utf8');
const panelDir = path.resolve('resources/KivTools/ae-cep-extension');
const fixture = JSON.parse(read('tests/fakes/ae/fixture.json'));

// The source text between `start` and the first `end` after it.
const block = (source, start, end) => {
  const from = source.indexOf(start);
  assert.notEqual(from, -1, `${start} is where the parity check looks`);
  return source.slice(from + start.length, source.indexOf(end, from + start.length));
};
const quotedNames = (text, quote = '"') => [...text.matchAll(new RegExp(`${quote}([A-Za-z0-9_]+)${quote}`, 'g'))].map((match) => match[1]);
const namesIn = (source, start, end, quote = '"') => quotedNames(block(source, start, end), quote);
// The keys of an object literal written one per line.
const keysIn = (source, start) => [...block(source, start, '};').matchAll(/^ {2}([a-z_0-9]+):/gm)].map((match) => match[1]);
const sorted = (names) => [...new Set(names)].sort();
const same = (what, actual, expected, problems) => {
  const missing = sorted(expected).filter((name) => !actual.includes(name));
  const extra = sorted(actual).filter((name) => !expected.includes(name));
  if (missing.length > 0) problems.push(`${what} lacks ${missing.join(', ')}`);
  if (extra.length > 0) problems.push(`${what} also has ${extra.join(', ')}`);
};

const byName = new Map(toolCatalogue.map((tool) => [tool.name, tool]));
const tools = toolCatalogue.map((tool) => tool.name);
const agentTools = toolCatalogue.filter((tool) => !tool._meta.kiv.internal).map((tool) => tool.name);
const withFact = (fact) => [...runtimeFacts].filter(([, facts]) => facts[fact] === true).map(([name]) => name);
const readOnly = toolCatalogue.filter((tool) => tool.annotations.readOnlyHint).map((tool) => tool.name);

// The panel as After Effects loads it: its dispatch table, its undo decision per call, its
// batch refusals.
const panelView = () => {
  const host = loadHost({ panelDir, fixture });
  const evaluate = (script) => JSON.parse(host.evalHostScript(`kivStringify((function () { ${script} })())`));
  const panelTools = evaluate('var names = []; for (var name in KIV_TOOLS) { names.push(name); } return names;');
  const notBatchable = evaluate('var names = []; for (var name in KIV_NOT_BATCHABLE) { names.push(name); } return names;');
  const changes = (tool, args) => evaluate(`return kivChangesProject(${JSON.stringify(tool)}, ${JSON.stringify(args)});`);
  return { panelTools, notBatchable, changes };
};

test('every consumer of the tool catalogue agrees with it', () => {
  const problems = [];

  const panel = panelView();
  const panelRuns = tools.filter((name) => !runtimeFacts.get(name).runsInRuntime);
  same('the panel\'s tools', panel.panelTools, [...panelRuns, ...PANEL_JOBS], problems);
  for (const name of panel.panelTools.filter((tool) => byName.has(tool))) {
    const tool = byName.get(name);
    const cases = [{}, ...Object.entries(tool._meta.kiv.readOnlyWhen ?? {}).flatMap(([key, values]) => [...values, 'other'].map((value) => ({ [key]: value })))];
    for (const args of cases) {
      if (panel.changes(name, args) !== callChangesProject(tool, args)) {
        problems.push(`the panel ${panel.changes(name, args) ? 'runs' : 'does not run'} ${name} ${JSON.stringify(args)} in an undo group`);
      }
    }
  }
  same('the panel\'s batchable tools', panel.panelTools.filter((name) => !panel.notBatchable.includes(name)), withFact('batchable'), problems);

  const caller = read('resources/KivTools/ae-mcp-server/src/runtime/tool_calls.js');
  const answered = [...caller.matchAll(/if \(name === '([a-z_]+)'\)/g)].map((match) => match[1]).filter((name) => name !== 'batch_ops');
  same('the tools the runtime answers itself', answered, withFact('runsInRuntime'), problems);

  const core = read('src/agent/model_visible_tool.cpp');
  same('the core\'s tools given read roots', namesIn(core, 'kProjectTools = {', '};'), withFact('readRoots'), problems);
  same('the core\'s tools that change the open project\'s facts', namesIn(core, 'kProjectChangingTools = {', '};'), withFact('invalidatesProjectInfo'), problems);
  const presets = read('src/files/builtin_files.cpp');
  const presetTools = [...presets.matchAll(/runtime_tools\(\s*\{([^}]*)\}/g)].flatMap((match) => quotedNames(match[1]));
  same('the preset agents\' runtime tools', presetTools.filter((name) => !agentTools.includes(name)), [], problems);

  // Labels of the two tools still to come stay with the page's full table.
  const labels = keysIn(read('web/src/thread/toolNames.ts'), 'export const AE_TOOL_LABELS');
  same('the page\'s tool labels', labels, [...agentTools, 'apply_effect_preset', 'path_from_text'], problems);

  const targets = read('resources/KivSidecar/src/targets.ts');
  const elsewhere = [...namesIn(targets, 'CORE_TOOLS = new Set([', ']'), ...namesIn(targets, 'CLIENT_TOOLS = new Set([', ']'),
    ...namesIn(targets, 'LOCAL_TOOLS = new Set([', ']'), ...keysIn(targets, 'SERVER_BUDGET_MS: Record<string, number> = {')];
  same('the harness script\'s tools routed away from the runtime', elsewhere.filter((name) => tools.includes(name)), [], problems);
  for (const [file, start] of [['resources/KivSidecar/src/targets.ts', 'PROJECT_CHANGING_NAMES = new Set(['], ['web/src/engine/tools/dispatcher.ts', 'PROJECT_CHANGING_NAMES = new Set([']]) {
    const quote = file.startsWith('web') ? '\'' : '"';
    const runtimeNamed = namesIn(read(file), start, ']', quote).filter((name) => tools.includes(name));
    same(`${file}'s project-changing runtime tools`, runtimeNamed.filter((name) => byName.get(name)._meta.kiv.changesProject), runtimeNamed, problems);
  }
  for (const [file, quote] of [['resources/KivSidecar/src/agent_loop.ts', '"'], ['web/src/engine/turnAnswers.ts', '\'']]) {
    const checks = namesIn(read(file), 'DELIVERY_CHECK_TOOLS = new Set([', ']', quote);
    same(`${file}'s delivery-check tools that only read`, checks, checks.filter((name) => readOnly.includes(name)), problems);
  }

  assert.deepEqual(problems, []);
});

// Every list says what it holds and every object what it takes, but for the free values and
// the maps a tool passes on.
const OPEN = ['kiv_reference_resolve refs[]', 'set_property value', 'set_property keyframes[].value', 'batch_ops ops[].args'];
const openParts = (schema, where, found) => {
  const types = [].concat(schema.type ?? []);
  if (types.length === 0 || (types.includes('array') && !schema.items) || (types.includes('object') && schema.additionalProperties === undefined)) found.push(where);
  for (const [key, value] of Object.entries(schema.properties ?? {})) openParts(value, `${where}${where.endsWith(' ') ? '' : '.'}${key}`, found);
  if (schema.items) openParts(schema.items, `${where}[]`, found);
  return found;
};

// The schema a declared path argument ("path", "frames[].image", "reference.image") names.
const schemaAt = (schema, declared) => declared.split('.').reduce((part, step) => {
  const own = part?.properties?.[step.replace(/\[\]$/, '')];
  return step.endsWith('[]') ? own?.items : own;
}, schema);

test('the catalogue\'s own facts hold together', () => {
  const problems = [];
  const open = toolCatalogue.flatMap((tool) => openParts(tool.inputSchema, `${tool.name} `, []).filter((where) => where !== `${tool.name} `));
  same('the open parts of the schemas', open, OPEN, problems);
  for (const tool of toolCatalogue) {
    const { changesProject, readOnlyWhen, internal } = tool._meta.kiv;
    const facts = runtimeFacts.get(tool.name);
    if (tool.inputSchema.additionalProperties !== false) problems.push(`${tool.name} takes keys it does not list`);
    for (const key of tool.inputSchema.required ?? []) if (!tool.inputSchema.properties[key]) problems.push(`${tool.name} requires ${key}, which it does not list`);
    for (const key of facts.pathArguments) if (![].concat(schemaAt(tool.inputSchema, key)?.type ?? []).includes('string')) problems.push(`${tool.name} holds ${key} to the read roots but does not take it as a text`);
    if (facts.pathArguments.length > 0 && !facts.readRoots) problems.push(`${tool.name} checks paths without read roots`);
    if (tool.annotations.readOnlyHint && changesProject) problems.push(`${tool.name} is read-only and changes the project`);
    if (readOnlyWhen && !changesProject) problems.push(`${tool.name} names read-only calls of a tool that only reads`);
    if (facts.batchable && (internal || facts.runsInRuntime)) problems.push(`${tool.name} is batchable but never a panel job`);
  }
  assert.deepEqual(problems, []);
});
