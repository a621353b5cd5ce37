// Puts the After Effects references behind the rest of the page: the turn's reference reads
// and live context, the check of stored reference records, and the thread chips' insert.
import { installReferencePort } from '../../engine/references';
import { installRecordHooks } from '../../stores/recordHooks';
import { workspaceStore } from '../../contracts/workspaceStore';
import { installReferenceInserter } from '../../thread/referenceInsertion';
import { validReference } from './referenceRecords';
import { resolveReferences } from './resolveReferences';

export function installComposerReferences(): void {
  installReferencePort({
    resolveReferences,
    refreshLiveContext: () => workspaceStore().getState().refreshLiveContext(),
  });
  installRecordHooks({ reference: validReference });
  installReferenceInserter((reference) => workspaceStore().getState().insertReference(reference));
}
