// The start hub's mode and examples, and the failure title of a conversation's last task.
import { isObject, nonBlank } from '../stores/values';

export type HubMode = 'checking' | 'disconnected' | 'with_comp' | 'no_comp';

export interface HubExample {
  id: string;
  icon: string;
}

export const HUB_EXAMPLES: Record<string, HubExample> = {
  sample: { id: 'sample', icon: 'add_box' },
  structure: { id: 'structure', icon: 'account_tree' },
  lowerThird: { id: 'lowerThird', icon: 'subtitles' },
  fadeIn: { id: 'fadeIn', icon: 'gradient' },
  nulls: { id: 'nulls', icon: 'text_fields' },
  expressions: { id: 'expressions', icon: 'function' },
};

// The first comp among the live references.
export function liveCompName(references: readonly unknown[]): string | undefined {
  for (const reference of references) {
    if (!isObject(reference)) continue;
    const name = nonBlank(reference.compName) ?? (reference.type === 'comp' ? nonBlank(reference.name) ?? nonBlank(reference.label) : undefined);
    if (name) return name;
  }
  return undefined;
}

export function hubMode(runtime: { aeConnection?: string } | undefined, comp: string | undefined): HubMode {
  if (!runtime || runtime.aeConnection === 'checking') return 'checking';
  if (runtime.aeConnection !== 'connected') return 'disconnected';
  return comp ? 'with_comp' : 'no_comp';
}

export function hubExamples(mode: HubMode): HubExample[] {
  const ids = mode === 'with_comp' ? ['fadeIn', 'lowerThird', 'expressions', 'nulls'] : ['sample', 'structure', 'lowerThird'];
  return ids.map((id) => HUB_EXAMPLES[id]);
}

export function examplesEnabled(mode: HubMode): boolean {
  return mode === 'no_comp' || mode === 'with_comp';
}

// The title of the last "task.failed" event, when the conversation's last task failed.
export function taskFailureTitle(events: readonly unknown[]): string | undefined {
  for (let index = events.length - 1; index >= 0; index -= 1) {
    const event = events[index];
    if (!isObject(event)) continue;
    if (event.type === 'task.failed') return nonBlank(event.title) ?? (isObject(event.error) ? nonBlank(event.error.title) : undefined);
    if (event.type === 'task.completed' || event.type === 'turn.completed') return undefined;
  }
  return undefined;
}
