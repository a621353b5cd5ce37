// The files a turn delivered: every successful file delivery's list, once per path.
import type { ToolCallRecord } from '../engine/conversationEvents';
import { dataOrSelf, isRecord } from './toolCallRecord';

export interface DeliveredFile {
  path: string;
  projectDirectory?: string;
}

function pathKey(path: string): string {
  const slashed = path.replace(/\\/g, '/');
  return /^(?:[A-Za-z]:|\/\/)/.test(slashed) ? slashed.toLowerCase() : slashed;
}

export function deliveredFiles(tools: readonly ToolCallRecord[]): DeliveredFile[] {
  const files = new Map<string, DeliveredFile>();
  for (const record of tools) {
    if (record.call.name.replace(/^mcp__kiv-core__/, '') !== 'deliver_files' || record.status !== 'completed' || record.error) continue;
    const output = record.result?.output;
    if (isRecord(output) && output.ok === false) continue;
    const data = dataOrSelf(output);
    const list = isRecord(data) && Array.isArray(data.files) ? data.files : [];
    const projectDirectory = isRecord(output) && typeof output.projectDirectory === 'string' ? output.projectDirectory : undefined;
    for (const entry of list) {
      if (!isRecord(entry) || typeof entry.path !== 'string') continue;
      const key = pathKey(entry.path);
      if (!files.has(key)) files.set(key, { path: entry.path, ...(projectDirectory ? { projectDirectory } : {}) });
    }
  }
  return [...files.values()];
}
