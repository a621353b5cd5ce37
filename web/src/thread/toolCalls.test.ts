import { describe, expect, it } from 'vitest';
import { pluginSummary, summarizeValue } from './argumentSummary';
import { batchOps } from './batchOps';
import { commandOutput } from './commandOutput';
import { toolCopyText, withoutImageData, IMAGE_SUPPLIED } from './toolCopyText';
import { toolDiff } from './toolDiff';
import { detailedFailureText, failureText, failureTitle, shortFailureText } from './toolFailure';
import { groupHeader } from './toolGroupHeader';
import { toolKind, toolKindView } from './toolKinds';
import { isInternalPath } from './toolPaths';
import { toolRowTitle } from './toolRowTitle';
import { rowTargetText } from './targetText';
import { visibleCalls } from './visibleCalls';
import type { ToolCallRecord } from './toolCallRecord';
import { toolCall } from '../testing/toolCalls';

const call = toolCall;
const titles = (calls: ToolCallRecord[], developerMode = false) => groupHeader(visibleCalls(calls, developerMode), 'en').title;

describe('tool kinds and files', () => {
  it.each([
    ['Skill', {}, 'skill'],
    ['kiv_read_skill', { skill: 'dock' }, 'skill'],
    ['kiv_read_skill', { skill: 'dock', file: 'a.md' }, 'read'],
    ['mcp__kiv-core__Read', {}, 'read'],
    ['apply_patch', {}, 'write'],
    ['exec_command', {}, 'command'],
    ['set_property', {}, null],
  ])('%s %j is %s', (name, args, kind) => {
    expect(toolKind(call(name, args))).toBe(kind);
  });

  it('reads paths relative to the working folder with a line range', () => {
    const view = toolKindView(call('Read', { path: 'src/../lib/./a.ts', workdir: 'C:\\proj', offset: 10, limit: 5 }, { result: { output: { file: { numLines: 3 } } } }));
    expect(view?.files).toEqual([{ path: 'C:/proj/lib/a.ts', label: 'a.ts', range: { start: 10, end: 12 } }]);
  });

  it('counts added and removed lines of writes, edits and patches', () => {
    expect(toolKindView(call('Write', { file_path: '/p/a.txt', content: 'a\nb\n' }))?.files[0].added).toBe(2);
    expect(toolKindView(call('Edit', { file_path: '/p/a.txt', old_string: 'x', new_string: '' }))?.files[0]).toMatchObject({ added: 0, removed: 1 });
    const patch = '*** Begin Patch\n*** Update File: /p/a.ts\n*** Move to: /p/b.ts\n+new\n-old\n-old2\n*** Add File: /u/.kiv-files/memory/x.md\n+m\n*** End Patch';
    expect(toolKindView(call('apply_patch', { patch }))?.files).toEqual([{ path: '/p/b.ts', label: 'b.ts', added: 1, removed: 2 }]);
  });

  it('takes the command label from the description or the program and its file', () => {
    expect(toolKindView(call('Bash', { command: '/usr/bin/python3 -u "scripts/my tool.py" --out x' }))?.label).toBe('python3 my tool.py');
    expect(toolKindView(call('Bash', { command: 'ls', description: 'List files' }))?.label).toBe('List files');
  });

  it.each([
    ['/Users/a/.kiv-files/accounts/u1/memory.md', true],
    ['C:\\Users\\a\\.kiv-files\\cache\\traces\\t.json', true],
    ['/Users/a/.kiv-files/cache/projects/p1/notes.md', false],
    ['/Users/a/.kiv-files/cache/projects/p1/plans/plan.md', true],
    ['/Users/a/.KIV-FILES/KIV.md', true],
    ['/Users/a/.kiv-files/skills/mine/SKILL.md', false],
    ['/work/kiv-snapshots/1.json', true],
    ['/app/Dorvane_Bridge/dock.json', true],
    ['/x/.kiv-files/tmp/../../y/out.txt', false],
  ])('%s internal: %s', (path, internal) => {
    expect(isInternalPath(path)).toBe(internal);
  });
});

describe('visible calls and group titles', () => {
  it('folds reads inside a skill folder into the skill row', () => {
    const skill = call('Skill', { skill: 'kiv-dock' }, { result: { output: { skillDir: '/u/skills/kiv-dock' } } });
    const reads = ['a.md', 'b.md', 'c.md'].map((file) => call('Read', { file_path: `/u/skills/kiv-dock/${file}` }));
    const shown = visibleCalls([skill, ...reads], false);
    expect(shown.map((entry) => [entry.call.call.name, entry.referenceCount])).toEqual([['Skill', 3]]);
  });

  it('hides an edit of an internal memory file and a delivery outside developer mode', () => {
    const edit = call('Edit', { file_path: '/u/.kiv-files/memory/notes.md', old_string: 'a', new_string: 'b' });
    const deliver = call('mcp__kiv-core__deliver_files', { files: [] });
    expect(visibleCalls([edit, deliver], false)).toEqual([]);
    expect(visibleCalls([edit, deliver], true).map((entry) => entry.call.call.name)).toEqual(['mcp__kiv-core__deliver_files']);
  });

  it.each([
    ['reads done', () => [call('Read', { file_path: '/a/x.ts' }), call('Read', { file_path: '/a/y.ts' }), call('Read', { file_path: '/a/z.ts' })], 'Read 3 files'],
    ['a read running', () => [call('Read', { file_path: '/a/x.ts' }, { status: 'running' })], 'Reading x.ts'],
    ['commands done', () => [call('Bash', { command: 'ls' }), call('Bash', { command: 'pwd' })], 'Ran 2 commands'],
    ['a command with exit code 2', () => [call('Bash', { command: 'false' }, { result: { output: { exitCode: 2 } } })], 'The tool reported an error.'],
    ['one edit of the comp', () => [call('create_text_layer')], 'Completed 1 step'],
    ['two edits of the comp', () => [call('create_text_layer'), call('set_property')], 'Completed 2 steps'],
    ['one read done', () => [call('Read', { file_path: '/a/x.ts' })], 'Read 1 file'],
    ['one write done', () => [call('Write', { file_path: '/a/x.ts', content: 'a' })], 'Wrote 1 file'],
    ['one command done', () => [call('Bash', { command: 'ls' })], 'Ran 1 command'],
    ['a running command without a text', () => [call('exec_command', {}, { status: 'running' })], 'Running Command'],
    ['a running script', () => [call('execute_raw_jsx', { script: '1' }, { status: 'running' })], 'Running Script'],
    ['a running command told by its description', () => [call('Bash', { command: 'npm test', description: 'Run the tests' }, { status: 'running' })], 'Running the tests'],
    ['a running runtime call', () => [call('set_property', {}, { status: 'running' })], 'Running Set Property'],
    ['a preparing call', () => [call('set_property', undefined, { status: 'running', preparing: true })], 'Preparing Set Property'],
    ['a failed target', () => [call('set_property', {}, { status: 'failed', error: { code: 'LAYER_NOT_FOUND' } })], 'The target is unavailable. Select it again.'],
    ['all recovered', () => [call('set_property', {}, { status: 'failed', recovered: true })], 'Retried'],
  ])('%s: %s', (_name, calls, title) => {
    expect(titles(calls())).toBe(title);
  });
});

describe('group titles in Chinese', () => {
  it.each([
    [() => [call('create_text_layer')], '完成了 1 个步骤'],
    [() => [call('Bash', { command: 'ls' })], '运行了 1 条命令'],
    [() => [call('execute_raw_jsx', { script: '1' }, { status: 'running' })], '正在运行 脚本'],
  ])('%#: %s', (calls, title) => {
    expect(groupHeader(visibleCalls(calls(), false), 'zh-CN').title).toBe(title);
  });
});

describe('batch operations', () => {
  it('shows results by status and the rest as skipped', () => {
    const ops = Array.from({ length: 5 }, (_, index) => ({ tool: 'set_property', args: { name: `Layer ${index}` } }));
    const batch = call('batch_ops', { ops }, {
      status: 'failed',
      error: { code: 'BATCH_FAILED', output: { ops: [{ ok: true }, { ok: true }, { ok: false, error: { code: 'LAYER_LOCKED' } }] } },
    });
    expect(batchOps(batch).map((op) => [op.status, op.target, op.errorCode])).toEqual([
      ['completed', 'Layer 0', undefined],
      ['completed', 'Layer 1', undefined],
      ['failed', 'Layer 2', 'LAYER_LOCKED'],
      ['skipped', 'Layer 3', undefined],
      ['skipped', 'Layer 4', undefined],
    ]);
  });
});

describe('row titles and targets', () => {
  it.each([
    ['create_text_layer', {}, 'Create text layers × 1'],
    ['mcp__kiv-runtime__set_property', { keyframes: [1, 2, 3] }, 'Set keyframes × 3'],
    ['set_layer', { action: 'delete' }, 'Delete layers × 1'],
    ['set_layer', { action: 'delete', effects: [] }, 'Set Layer'],
    ['stagger_layers_or_keyframes', { layers: new Array(1200).fill(1) }, 'Stagger layers × 1,200'],
    ['batch_ops', { ops: [] }, 'Batch Edits'],
    ['mcp__plugin_my-tools_srv__do_the_thing', {}, 'my-tools · do the thing'],
  ])('%s %j is titled %s', (name, args, title) => {
    expect(toolRowTitle(call(name, args), 'en')).toBe(title);
  });

  it('names the target without numeric ids', () => {
    const args = { target: { comp: { id: 4 }, layer: { name: 'Title' }, property: { matchNamePath: ['ADBE Transform Group', 'ADBE Opacity'] } } };
    expect(rowTargetText(call('set_property', args))).toBe('Title › Opacity');
  });
});

describe('failure texts', () => {
  it.each([
    ['FONT_NOT_FOUND', 'After Effects returned an error'],
    ['TOOL_CONSECUTIVE_FAILURE_LIMIT_REACHED', 'Kiv blocked this call'],
    ['CEP_PANEL_NOT_CONNECTED', 'Tool call failed'],
  ])('%s is titled %s', (code, title) => {
    expect(failureTitle('en', { code })).toBe(title);
  });

  it.each([
    ['PROJECT_ITEM_AMBIGUOUS', 'Several project items have this name. Select the intended item and try again.', 'The tool reported an error.'],
    ['RPC_TIMEOUT', 'This took too long. Check the current state.', 'This took too long. Check the current state.'],
    ['PANEL_GONE', 'Check the After Effects connection.', 'Check the After Effects connection.'],
    ['WHATEVER', 'The tool call failed.', 'The tool reported an error.'],
  ])('%s reads %j (short %j)', (code, full, short) => {
    expect(failureText('en', { code })).toBe(full);
    expect(shortFailureText('en', { code })).toBe(short);
  });

  it('details the table text, a useful message, the hint and the code once each', () => {
    expect(detailedFailureText('en', { code: 'AE_NO_PROJECT', message: 'No project open', hint: 'Open one' })).toBe(
      'No After Effects project is open. Open a project and try again.\nNo project open\nOpen one\nAE_NO_PROJECT',
    );
    expect(detailedFailureText('en', { code: 'X', message: '失败，请展开详情查看' })).toBe('X');
  });
});

describe('summaries', () => {
  it('summarises arguments with paths, number lists, secrets and the 12-item cap', () => {
    expect(summarizeValue({ file: '/tmp/a.png', size: [1920, 1080.5], apiKey: 'sk-1', nested: { deep: 'x' }, on: true })).toBe(
      '`/tmp/a.png` · [1920, 1080.50] · •••• · true',
    );
    const many = Object.fromEntries(Array.from({ length: 14 }, (_, index) => [`k${index}`, index]));
    expect(summarizeValue(many)).toBe('0 · 1 · 2 · 3 · 4 · 5 · 6 · 7 · 8 · 9 · 10 · 11 · …');
    expect(summarizeValue('x'.repeat(300))).toHaveLength(240);
  });

  it('keeps plugin summaries free of ids, paths, scripts and secrets', () => {
    expect(pluginSummary({ query: 'sunset', itemId: 'x1', outputPath: '/a', token: 'abc', where: '/tmp/x', count: 2 })).toBe('sunset · •••• · 2');
  });
});

describe('command output and diffs', () => {
  it('keeps the last 20 lines of a 25-line output and the exit code', () => {
    const stdout = Array.from({ length: 25 }, (_, index) => `line ${index + 1}`).join('\n') + '\n';
    const out = commandOutput(call('Bash', { command: 'x' }, { result: { output: { stdout, exit_code: 0 } } }));
    expect(out.text.split('\n')).toHaveLength(20);
    expect(out.text.startsWith('line 6\n')).toBe(true);
    expect(out.exitCode).toBe(0);
  });

  it('drops the exit line of a failed command and reads the code from the message', () => {
    const failed = call('Bash', { command: 'x' }, { status: 'failed', error: { message: 'Command exited with code 3', output: 'Exit code 3\nboom' } });
    expect(commandOutput(failed)).toEqual({ text: 'boom', exitCode: 3 });
  });

  it.each([
    ['Edit', { old_string: 'a\nb\n', new_string: 'c' }, undefined, ['-a', '-b', '+c']],
    ['Write', { content: 'new\n' }, { originalFile: 'old' }, ['-old', '+new']],
    ['Write', { content: 'x' }, { structuredPatch: [{ lines: [' a', '+b'] }] }, [' a', '+b']],
    ['apply_patch', { patch: '*** Begin Patch\n*** Update File: /p/a\n+x\n*** Update File: /h/.kiv-files/plans/p.md\n+secret plan\n*** End Patch' }, undefined, ['+x']],
  ])('%s diff', (name, args, output, lines) => {
    expect(toolDiff(call(name, args, { result: { output } }))).toEqual(lines);
  });
});

describe('copy text and redaction', () => {
  const secretCall = call('set_property', {
    apiKey: 'k-123', authorization: 'Bearer abc', client_secret: 's-1', deep: { inner: { sessionToken: 'tok-9' } },
    image: 'data:image/png;base64,AAAA',
  }, { result: { summary: 'Set', output: { ok: true, Cookie: 'c=1', privateKey: 'pk', pass_word: 'pw' } } });

  it('never copies a secret value or image data', () => {
    const copied = toolCopyText([secretCall], 'en');
    for (const secret of ['k-123', 'Bearer abc', 's-1', 'tok-9', 'c=1', 'AAAA']) expect(copied).not.toContain(secret);
    expect(copied).toContain(`Tool: set_property`);
    expect(copied).toContain(`Call ID: ${secretCall.call.id}`);
    expect(copied).toContain('Result: Set');
    expect(copied).toContain(IMAGE_SUPPLIED);
  });

  it('replaces image data fields of image-typed objects', () => {
    expect(withoutImageData({ type: 'image', data: 'AAAA', note: 'keep' })).toEqual({ type: 'image', data: IMAGE_SUPPLIED, note: 'keep' });
    expect(withoutImageData({ type: 'text', data: 'keep', base64: 'AAAA' })).toEqual({ type: 'text', data: 'keep', base64: IMAGE_SUPPLIED });
  });
});
