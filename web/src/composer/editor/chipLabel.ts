// The text of a reference chip in the editor and in the reference panel: "[kind] title".
import { currentLocale } from '../../texts/languageStore';
import { referenceKindLabel, referenceTitle, type ReferencePresentationRecord } from '../../thread/referencePresentation';

export function referenceChipLabel(reference: ReferencePresentationRecord): string {
  return `[${referenceKindLabel(currentLocale(), reference)}] ${referenceTitle(reference)}`;
}
