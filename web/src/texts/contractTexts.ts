// Fixed texts that belong to a contract rather than to the interface: the agent reads them
// in tool answers, stored records and peers keep them, or the page recognises them in
// failures written earlier. They are the same in every language and never translated;
// what the page shows in its own words lives in the text tables (en.json, zh-CN.json).

// Agent-facing: the answer to a craft consultation that could not be made.
export const CRAFT_UNAVAILABLE_TEXT = '本轮没有可用建议，按常识继续';
// Agent-facing: the answer to a `remember` call that did not save.
export const MEMORY_NOT_SAVED_TEXT = '记忆未保存，请重试。';
// Agent-facing: the answer to a background tool call whose page side failed.
export const BACKGROUND_TOOL_FAILED_TEXT = '工具暂时未能完成，请检查后重试。';
// The message of the error event of a notification turn whose tool call failed on the page.
export const NOTIFICATION_TOOL_FAILED_TEXT = '工具暂时未能完成，请重试。';

// Stored: end reasons of collaborators, shown through the thread's reason texts.
export const STOPPED_ON_REQUEST = '已按要求停止';
export const CONVERSATION_CLOSED = '对话已关闭';
export const CLOSED_WHILE_WORKING = 'Kiv 关闭时还在做';
export const RESTORE_INCOMPLETE = '恢复未完成';

// Recognised in failures stored without a kind or a code: words of a cancelled turn and of
// a turn that needed a new sign-in.
export const CANCELLED_FAILURE_WORDS = /cancel|aborted|已停止|已取消|取消了/i;
export const SIGN_IN_FAILURE_WORDS = /kiv_login_required|需要重新登录|\b401\b/;
