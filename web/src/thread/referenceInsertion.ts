// Where thread chips hand a reference to the composer. The composer installs its insert
// action; until then the chips that would insert stay disabled.
import type { ToolResultReference } from './toolResultReferences';

export type ReferenceInserter = (reference: ToolResultReference) => void;

let inserter: ReferenceInserter | null = null;

export function installReferenceInserter(next: ReferenceInserter | null): void {
  inserter = next;
}

export function referenceInserter(): ReferenceInserter | null {
  return inserter;
}
