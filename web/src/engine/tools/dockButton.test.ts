// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeTransport, removeTransport, type FakeTransport } from '../../testing/fakeTransport';
import { parseDockDocument } from '../dock/dockDocument';
import { runDockButton, type DockButtonSettings } from './dockButton';
import { findDockIcons, rankIcons, type IconSet } from './dockIcons';
import { resolveDockIcon } from './dockIconSvg';
import { checkButtonArguments, checkContentRules, verifyButtonCode, type RecordedToolCall } from './dockRules';
import { CodedToolError } from './codedError';

afterEach(() => removeTransport());

function refusal(run: () => unknown): Record<string, unknown> | undefined {
  try {
    run();
  } catch (error) {
    if (error instanceof CodedToolError) return { code: error.code, message: error.message, ...error.details };
    throw error;
  }
  return undefined;
}

async function asyncRefusal(run: () => Promise<unknown>): Promise<Record<string, unknown> | undefined> {
  try {
    await run();
  } catch (error) {
    if (error instanceof CodedToolError) return { code: error.code, ...error.details };
    throw error;
  }
  return undefined;
}

const CONTENT = { type: 'jsx', code: 'app.project.activeItem.selected = true;', verifiedBy: 'call-1' };
const ICON = { type: 'svg', svg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M1 1L2 2"/></svg>' };

describe('Dock button arguments', () => {
  it.each([
    [{ action: 'rename' }, 'action', 'action_enum'],
    [{ action: 'remove', id: 'b', name: 'x' }, 'name', 'unknown_field'],
    [{ action: 'update', id: ' ', name: 'x' }, 'id', 'button_id'],
    [{ action: 'add', name: 'x', icon: ICON }, 'content', 'required'],
    [{ action: 'update', id: 'b' }, 'id', 'empty_update'],
    [{ action: 'update', id: 'b', name: '一二三四五六七八九十一二三' }, 'name', 'name_length'],
    [{ action: 'update', id: 'b', name: '   ' }, 'name', 'name_length'],
  ])('%j is refused on %s by %s', (args, field, rule) => {
    expect(refusal(() => checkButtonArguments(args))).toMatchObject({ code: 'INVALID_ARGUMENT', field, rule });
  });

  it('accepts a name of exactly 12 code points, emoji counted once', () => {
    expect(refusal(() => checkButtonArguments({ action: 'update', id: 'b', name: '😀'.repeat(12) }))).toBeUndefined();
  });
});

describe('Dock content rules', () => {
  it.each([
    ['var u = "http://x.test/a";', 'external_resource'],
    ['var u = "see www.example";', 'external_resource'],
    ['var p = "/Users/me/a.txt";', 'external_resource'],
    ['var p = "C:\\\\temp";', 'external_resource'],
    ['var p = ".kiv-files/x";', 'external_resource'],
    ['var f = new File(x);', 'forbidden_api'],
    ['var d = Folder.desktop;', 'forbidden_api'],
    ['system.callSystem("ls");', 'forbidden_api'],
    ['app.project.save();', 'project_io'],
    ['app.project.renderQueue.render();', 'project_io'],
    ['app.project.itemByID(12);', 'project_id'],
    ['var compId = 42;', 'project_id'],
    ['var token = "abc";', 'secret'],
    ['h = "Bearer abcdefgh12345";', 'secret'],
    ['k = "sk-abcdefghij12";', 'secret'],
    ['-----BEGIN RSA PRIVATE KEY-----', 'secret'],
  ])('%s breaks %s', (code, rule) => {
    expect(refusal(() => checkContentRules(code, 'content.code'))).toMatchObject({ field: 'content.code', rule, message: '请调整按钮内容。' });
  });

  it.each([
    'var u = "https:" + path;',
    'var p = "/";',
    'var f = myFile(x);',
    'var s = app.project.saveCopy;',
    'if (compId == 4) {}',
    'var tokens = 3;',
    'k = "sk-abcdefghij1";',
    'k = "task-abcdefghijklmnop";',
    'var compName = layer.name;',
  ])('%s passes', (code) => {
    expect(refusal(() => checkContentRules(code, 'content.code'))).toBeUndefined();
  });

  it('reports the name field with the name message', () => {
    expect(refusal(() => checkContentRules('http://x', 'name'))).toMatchObject({ field: 'name', message: '请调整按钮名称。' });
  });
});

describe('verification of the button code', () => {
  const ran = (id: string, script: unknown, extra: Partial<RecordedToolCall> = {}): RecordedToolCall => ({
    call: { id, name: 'execute_raw_jsx', arguments: { script } },
    status: 'completed',
    result: { evidence: { verified: true } },
    ...extra,
  });
  const verify = (code: string, history: RecordedToolCall[], verifiedBy = 'call-1') =>
    refusal(() => verifyButtonCode({ type: 'jsx', code, verifiedBy }, history));

  it('accepts code that differs only by line endings and outer white space', () => {
    expect(verify('a();\r\nb();', [ran('call-1', '  a();\nb();\n')])).toBeUndefined();
    expect(verify('a();', [{ ...ran('call-1', ''), call: { id: 'call-1', name: 'execute_raw_jsx', arguments: '{"script":"a();\\n"}' } }])).toBeUndefined();
  });

  it('reports the offset, line and column of the first difference', () => {
    expect(verify('a();\nb(1);\nc();', [ran('call-1', 'a();\nb(2);\nc();')])).toMatchObject({
      code: 'DOCK_CODE_NOT_VERIFIED',
      received: { verifiedBy: 'call-1', difference: { offset: 7, line: 2, column: 3 } },
      expected: { toolName: 'execute_raw_jsx', toolCallId: 'call-1' },
      candidates: ['call-1'],
    });
  });

  it.each([
    ['a dry run', [ran('call-1', 'a();', { call: { id: 'call-1', name: 'execute_raw_jsx', arguments: { script: 'a();', dryRun: true } } })]],
    ['an unverified call', [ran('call-1', 'a();', { result: { evidence: { verified: false } } })]],
    ['a failed call', [ran('call-1', 'a();', { status: 'failed' })]],
    ['another call', [ran('call-2', 'a();')]],
  ])('does not accept %s', (_, history) => {
    expect(verify('a();', history)).toMatchObject({ code: 'DOCK_CODE_NOT_VERIFIED' });
  });

  it('has no difference without the named candidate', () => {
    expect(verify('a();', [ran('call-2', 'a();')])).toMatchObject({ received: { difference: null }, expected: { toolCallId: null }, candidates: ['call-2'] });
  });

  it('verifies expressions by set_property', () => {
    const history = [{ call: { id: 'e', name: 'set_property', arguments: { expression: 'time*2' } }, status: 'completed', result: { evidence: { verified: true } } }];
    expect(refusal(() => verifyButtonCode({ type: 'expression', code: 'time*2', verifiedBy: 'e' }, history))).toBeUndefined();
  });
});

describe('icons', () => {
  const set: IconSet = {
    icons: { scan: { body: '<path d="M1 1h2"/>' }, 'scan-text': { body: '<path d="M2 2h2"/>' }, text: { body: '<path d="M3 3h2"/>' } },
    aliases: { read: { parent: 'scan-text' }, loop: { parent: 'round' }, round: { parent: 'loop' }, lost: { parent: 'nowhere' } },
    width: 24,
    height: 24,
  };

  it('forgives one wrong letter of four, not two', () => {
    const matched = (query: string) => rankIcons(set, query).filter((icon) => icon.matched).map((icon) => icon.name);
    expect(matched('tixt')).toContain('quorix:text');
    expect(matched('tiyt')).not.toContain('quorix:text');
    expect(matched('quorix:scan')).toEqual(['quorix:scan', 'quorix:scan-text']);
  });

  it('finds names, cut to the limit, and refuses bad queries', async () => {
    expect(await findDockIcons({ query: 'scan', limit: 1 }, async () => set)).toEqual([{ name: 'quorix:scan' }]);
    expect(await asyncRefusal(() => findDockIcons({ query: 'scan', size: 1 }, async () => set))).toMatchObject({ field: 'size', rule: 'unknown_field' });
    expect(await asyncRefusal(() => findDockIcons({ query: 'a/b' }, async () => set))).toMatchObject({ field: 'query', rule: 'icon_query' });
    expect(await asyncRefusal(() => findDockIcons({ query: 'scan', limit: 13 }, async () => set))).toMatchObject({ field: 'limit', rule: 'icon_limit' });
    expect(await asyncRefusal(() => findDockIcons({ query: '::' }, async () => set))).toMatchObject({ rule: 'icon_query' });
    expect(await asyncRefusal(() => findDockIcons({ query: 'zzzzzzzz' }, async () => set))).toMatchObject({ code: 'DOCK_ICON_NOT_FOUND', candidates: expect.any(Array) });
  });

  it('follows aliases and refuses loops, dead ends and unknown names', async () => {
    expect((await resolveDockIcon({ type: 'icon', name: 'quorix:read' }, async () => set)).svg).toContain('d="M2 2h2"');
    expect(await asyncRefusal(() => resolveDockIcon({ type: 'icon', name: 'quorix:loop' }, async () => set))).toMatchObject({ rule: 'icon_alias' });
    expect(await asyncRefusal(() => resolveDockIcon({ type: 'icon', name: 'quorix:lost' }, async () => set))).toMatchObject({ rule: 'icon_alias' });
    expect(await asyncRefusal(() => resolveDockIcon({ type: 'icon', name: 'scan' }, async () => set))).toMatchObject({ rule: 'icon_unknown', candidates: expect.arrayContaining(['quorix:scan']) });
    expect(await asyncRefusal(() => resolveDockIcon({ type: 'text', text: 'A' }, async () => set))).toMatchObject({ field: 'icon.type', rule: 'text_icon_retired' });
    expect(await asyncRefusal(() => resolveDockIcon({ type: 'svg', svg: 1 }, async () => set))).toMatchObject({ field: 'icon', rule: 'icon_shape' });
  });
});

describe('writing the Dock', () => {
  let transport: FakeTransport;
  let dock: string | null;

  function withDockFiles(): void {
    dock = null;
    transport = installFakeTransport((cmd, args) => {
      if (cmd === 'memory_sync_snapshot') return { files: dock === null ? {} : { dock }, state: { format: 2, items: {} }, deletions: {} };
      if (cmd === 'memory_sync_commit') {
        const request = args.request as { expectedContent: string | null; content: string };
        if (request.expectedContent !== dock) throw new Error('changed');
        dock = request.content;
        return {};
      }
      return null;
    });
  }

  const settings = (extra: Partial<DockButtonSettings> = {}): DockButtonSettings => ({
    accountId: () => 'user-1',
    toolHistory: () => [{ call: { id: 'call-1', name: 'execute_raw_jsx', arguments: { script: CONTENT.code } }, status: 'completed', result: { evidence: { verified: true } } }],
    now: () => Date.parse('2026-01-02T03:04:05.006Z'),
    ...extra,
  });

  it('gives two writes in one millisecond strictly increasing times', async () => {
    withDockFiles();
    const first = await runDockButton('t1', { action: 'add', name: '选中', icon: ICON, content: CONTENT }, settings());
    expect(first.output).toMatchObject({ ok: true, summary: '已添加按钮。' });
    const id = (first.output.data as { id: string }).id;
    expect(id).toMatch(/^btn_/);
    const second = await runDockButton('t2', { action: 'update', id, name: '全选' }, settings());
    expect(second.output.summary).toBe('已修改按钮。');
    const stored = parseDockDocument(dock!);
    expect(stored.buttons[0]).toMatchObject({ name: '全选', createdAt: '2026-01-02T03:04:05.006Z', updatedAt: '2026-01-02T03:04:05.007Z', action: { type: 'jsx', code: CONTENT.code } });
    expect(stored.updatedAt).toBe('2026-01-02T03:04:05.007Z');
    const emitted = transport.calls.filter((call) => call.cmd === 'plugin:event|emit').map((call) => call.args);
    expect(emitted).toEqual([
      { event: 'kiv-memory-changed', payload: { accountId: 'user-1', name: 'dock' } },
      { event: 'kiv-memory-changed', payload: { accountId: 'user-1', name: 'dock' } },
    ]);
  });

  it('refuses an unknown button before writing and reports a lost write as unknown', async () => {
    withDockFiles();
    const missing = await runDockButton('t', { action: 'remove', id: 'btn_x' }, settings());
    expect(missing.output).toMatchObject({ error: { code: 'DOCK_BUTTON_NOT_FOUND' }, execution: { outcome: 'not_started' } });
    transport = installFakeTransport((cmd) => {
      if (cmd === 'memory_sync_snapshot') return { files: {}, state: null, deletions: {} };
      throw new Error('disk full');
    });
    const lost = await runDockButton('t', { action: 'add', name: '选中', icon: ICON, content: CONTENT }, settings());
    expect(lost.output).toMatchObject({
      error: { code: 'DOCK_WRITE_FAILED', hint: '先查看现有按钮，再决定是否重试。', classification: 'unknown_outcome' },
      execution: { outcome: 'unknown' },
    });
  });

  it('hands the write to the Dock writer when one is given', async () => {
    withDockFiles();
    const writes: unknown[] = [];
    const outcome = await runDockButton('t', { action: 'add', name: '选中', icon: ICON, content: CONTENT }, settings({ commitDock: async (request) => writes.push(request) }));
    expect(outcome.output.ok).toBe(true);
    expect(writes).toEqual([expect.objectContaining({ accountId: 'user-1', expected: null, output: outcome.output })]);
    expect(dock).toBeNull();
  });
});
