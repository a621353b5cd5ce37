// What a recovery or follow-up label asks the workspace to do. The workspace carries the
// action out; follow-ups never send a turn by themselves.
import type { WorkspaceAction } from '../contracts/workspaceState';

export function normaliseLabel(label: string): string {
  return label.normalize('NFKC').replace(/\s+/g, ' ').trim().toLowerCase();
}

const has = (label: string, words: readonly string[]) => words.some((word) => label.includes(word));

const DIAGNOSTIC = ['diagnostic', 'diagnostics', '诊断', '检查连接', 'ae 状态', 'ae状态'];

export function recoveryActionFor(label: string, prompt: string): WorkspaceAction {
  const text = normaliseLabel(label);
  if (has(text, DIAGNOSTIC)) return { kind: 'openSettings', tab: 'advanced' };
  if (has(text, ['settings', '设置'])) return { kind: 'openSettings', tab: 'general' };
  if (has(text, ['continue from current state', '从当前状态继续'])) return { kind: 'continueFromCurrent', prompt };
  if (has(text, ['read back', 'readback', '读回'])) return { kind: 'setDraftText', textKey: 'thread.action.readbackPrompt' };
  // The conversation list's own failures offer this label; it reloads the list.
  if (has(text, ['refresh server conversations'])) return { kind: 'refreshServerConversations' };
  if (has(text, ['refresh status', '刷新状态', '重新检查'])) return { kind: 'refreshRuntimeStatus' };
  if (has(text, ['retry', 'run again', 'rerun', '重试', '再次运行', '重新运行'])) return { kind: 'retry', prompt };
  if (has(text, ['edit request', 'edit prompt', '修改请求', '编辑请求', '补充'])) return { kind: 'setDraft', text: prompt };
  if (has(text, ['choose another file', 'open file', 'attach', '重新选择文件', '选择另一个文件', '添加附件', '附件'])) {
    return { kind: 'openAttachmentPicker' };
  }
  if (has(text, ['continue', '继续'])) return prompt ? { kind: 'setDraft', text: prompt } : { kind: 'setDraftText', textKey: 'workspace.followUp.continue' };
  return { kind: 'setDraft', text: prompt || label };
}

export function followUpActionFor(label: string): WorkspaceAction {
  const text = normaliseLabel(label);
  if (has(text, DIAGNOSTIC)) return { kind: 'openSettings', tab: 'advanced' };
  if (has(text, ['four corner', 'four corners', '4 corners', '四角', '四个角'])) return { kind: 'setDraftText', textKey: 'workspace.followUp.fourCorners' };
  if (has(text, ['change text', 'edit text', '修改文字', '改文字', '替换文字', '文字内容'])) return { kind: 'setDraftText', textKey: 'workspace.followUp.changeText' };
  if (has(text, ['undo', 'revert', '撤销', '回退'])) return { kind: 'setDraftText', textKey: 'workspace.followUp.undo' };
  return { kind: 'setDraft', text: label };
}
