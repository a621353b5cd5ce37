// What a delivered file offers: its kind's action and icon, its detail line, the prompts that hand After
// Effects actions to the agent, and the description calls grouped by project folder.
import type { DeliveredFile } from './deliveredFiles';
import { formatByteSize } from './formatting';

export type FileKind = 'other' | 'image' | 'video' | 'audio' | 'project' | 'script' | 'expression' | 'skill';
export type FileAction = 'runInAe' | 'copyExpression' | 'importToAe' | 'openInAe' | 'open';

export interface FileDescription {
  path: string;
  exists: boolean;
  kind: FileKind;
  size?: number;
  width?: number;
  height?: number;
  skillId?: string;
  displayName?: string;
  summary?: string;
  coverPath?: string;
  hasReport?: boolean;
  installed?: boolean;
  destinationExists?: boolean;
}

const ACTIONS: Record<FileKind, FileAction> = {
  script: 'runInAe',
  expression: 'copyExpression',
  image: 'importToAe',
  video: 'importToAe',
  audio: 'importToAe',
  project: 'openInAe',
  other: 'open',
  skill: 'open',
};
export const actionOfKind = (kind: FileKind): FileAction => ACTIONS[kind] ?? 'open';

const ICONS: Record<FileKind, string> = {
  script: 'code',
  expression: 'function',
  image: 'image',
  video: 'movie',
  audio: 'audio_file',
  project: 'movie_edit',
  other: 'description',
  skill: 'extension',
};
export const iconOfKind = (kind: FileKind): string => ICONS[kind] ?? 'description';

// Actions the agent carries out: the prompt's key; the path goes in as a JSON string.
export type PromptAction = 'runInAe' | 'importToAe' | 'openInAe' | 'addToDock';
export const promptKeyOf = (action: PromptAction) => `thread.deliverable.${action}Prompt`;
export const quotedPath = (path: string) => JSON.stringify(path);

// One description call per project folder: the delivery's, else the current one.
export function descriptionGroups(files: readonly DeliveredFile[], currentDirectory: string | undefined): Map<string, string[]> {
  const groups = new Map<string, string[]>();
  for (const file of files) {
    const directory = file.projectDirectory ?? currentDirectory ?? '';
    groups.set(directory, [...(groups.get(directory) ?? []), file.path]);
  }
  return groups;
}

export const folderOf = (path: string) => path.replace(/[\\/][^\\/]*[\\/]?$/, '');
export const nameOf = (path: string) => path.replace(/[\\/]+$/, '').split(/[\\/]/).pop() ?? path;

// The line under a file's name: why it is unavailable or missing, a skill's summary, or its
// size (and pixel size for pictures and videos).
export function fileDetail(description: FileDescription | undefined, t: (key: string) => string): string {
  if (!description) return t('thread.deliverable.unavailable');
  if (description.exists !== true) return t('thread.deliverable.missing');
  const kind = description.kind ?? 'other';
  if (kind === 'skill') return description.summary ?? '';
  return [
    formatByteSize(description.size ?? 0),
    (kind === 'image' || kind === 'video') && description.width && description.height ? `${description.width}×${description.height}` : '',
  ]
    .filter(Boolean)
    .join(' · ');
}
