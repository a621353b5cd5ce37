import { describe, expect, it } from 'vitest';
import { AE_TOOL_LABELS, CORE_TOOL_LABELS, toolDisplayName } from './toolNames';

describe('toolDisplayName', () => {
  it('holds every tool of both tables with an English and a Chinese label', () => {
    expect(Object.keys(AE_TOOL_LABELS)).toHaveLength(84);
    expect(Object.keys(CORE_TOOL_LABELS)).toHaveLength(44);
    for (const [en, zh] of [...Object.values(AE_TOOL_LABELS), ...Object.values(CORE_TOOL_LABELS)]) {
      expect(en.trim()).not.toBe('');
      expect(zh.trim()).not.toBe('');
    }
  });

  it.each([
    ['plugin tool, hyphenated plugin, underscored tool', 'mcp__plugin_my-plugin_files__list_open_items', 'en', 'my-plugin · list open items'],
    ['plugin server with underscores', 'mcp__plugin_deck_main_srv__go', 'en', 'deck · go'],
    ['name with a blank', 'run this', 'en', 'Tool'],
    ['name with a dot', 'a.b', 'zh-CN', '工具'],
    ['empty name', '', 'en', 'Tool'],
    ['runtime prefix and ae_', 'mcp__kiv-runtime__ae_create_text_layer', 'en', 'Create Text Layer'],
    ['upper-case AE- prefix', 'AE-get_comp', 'en', 'Read Composition'],
    ['Chinese AE label', 'mcp__kiv-runtime__execute_raw_jsx', 'zh-CN', '运行脚本'],
    ['core tool with core prefix', 'mcp__kiv-core__copy_files', 'en', 'Copy Files'],
    ['core tool keeps its case', 'Bash', 'en', 'Run Command'],
    ['core tool under ae_', 'ae_view_image', 'en', 'View Image'],
    ['Chinese core label', 'TaskStop', 'zh-CN', '停止任务'],
    ['unknown tool gets a built title', 'mcp__kiv-core__make-some_thing', 'en', 'Make Some Thing'],
    ['unknown ae_ tool drops the prefix', 'ae_do__it_now', 'en', 'Do It Now'],
    ['only the server prefix', 'mcp__kiv-core__', 'en', 'Tool'],
  ])('%s', (_case, name, locale, expected) => {
    expect(toolDisplayName(name, locale as 'en' | 'zh-CN')).toBe(expected);
  });
});
