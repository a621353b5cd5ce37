// Which calls of a group show as rows: writes that touched only internal files are hidden,
// reads that consult a skill fold into that skill's row (counted as its reference files),
// and outside developer mode file deliveries show as their own card instead.
import { withoutServerPrefix } from './toolNames';
import { argsOf, nonEmptyText, type ToolCallRecord } from './toolCallRecord';
import { toolKindView, type ToolKindView } from './toolKinds';
import { normalisePath } from './toolPaths';

export interface VisibleCall {
  call: ToolCallRecord;
  view: ToolKindView | null;
  referenceCount: number;
}

function skillArgument(call: ToolCallRecord): string | undefined {
  const args = argsOf(call);
  return nonEmptyText(args.skill) ?? nonEmptyText(args.name);
}

function readBelongsToSkill(read: ToolCallRecord, readView: ToolKindView, skill: VisibleCall): boolean {
  const readName = withoutServerPrefix(read.call.name);
  if (readName === 'kiv_read_skill' || readName === 'kiv_read_skill_file') {
    const name = skillArgument(read);
    return name !== undefined && name === skillArgument(skill.call);
  }
  const path = readView.files[0]?.path;
  if (!path || !skill.view) return false;
  if (skill.view.directory) return path.startsWith(`${normalisePath(skill.view.directory).replace(/\/$/, '')}/`);
  return `/${path}`.includes(`/skills/${skill.view.label}/`);
}

export function visibleCalls(calls: readonly ToolCallRecord[], developerMode: boolean): VisibleCall[] {
  const shown: VisibleCall[] = [];
  const readFiles = new Map<VisibleCall, Set<string>>();
  for (const call of calls) {
    const view = toolKindView(call);
    if (view?.kind === 'write' && view.files.length === 0 && view.hadTarget) continue;
    if (!developerMode && withoutServerPrefix(call.call.name) === 'deliver_files') continue;
    if (view?.kind === 'read' && call.status !== 'failed') {
      const skill = [...shown].reverse().find((entry) => entry.view?.kind === 'skill' && entry.call.status !== 'failed');
      if (skill && readBelongsToSkill(call, view, skill)) {
        if (call.status === 'completed') {
          const files = readFiles.get(skill) ?? new Set<string>();
          files.add(view.files[0]?.path ?? nonEmptyText(argsOf(call).path) ?? call.call.id);
          readFiles.set(skill, files);
        }
        continue;
      }
    }
    shown.push({ call, view, referenceCount: 0 });
  }
  return shown.map((entry) => ({ ...entry, referenceCount: readFiles.get(entry)?.size ?? 0 }));
}
