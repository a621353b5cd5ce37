// The pieces of a user message's text: plain text (with paths), video paths mentioned in
// the prompt, the display texts of sent references, skills and references written in text.
import { AE_REFERENCE_SOURCE, SKILL_SOURCE, unescapeArgument } from './aeReferenceText';
import { splitTextWithPaths } from './localPaths';
import type { SentReference } from './sentReferences';

export interface MessageAttachment {
  id?: string;
  name?: string;
  type?: string;
  size?: number;
  localPath?: string;
  source?: string;
  uploadStatus?: string;
  serverAttachmentId?: string;
  mentionedInPrompt?: boolean;
}

export type MessagePiece =
  | { kind: 'text'; text: string }
  | { kind: 'path'; path: string }
  | { kind: 'sentReference'; reference: SentReference }
  | { kind: 'skill'; name: string }
  | { kind: 'reference'; compName: string; layerName?: string };

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function pushTextPieces(pieces: MessagePiece[], text: string): void {
  for (const piece of splitTextWithPaths(text)) pieces.push(piece);
}

export function userMessagePieces(text: string, attachments: readonly MessageAttachment[], references: readonly SentReference[]): MessagePiece[] {
  const shown = references.filter((reference) => !reference.implicit && !reference.ref?.implicit);
  const videoTexts = attachments
    .filter((attachment) => attachment.mentionedInPrompt && attachment.type?.startsWith('video/') && attachment.localPath)
    .map((attachment) => attachment.localPath as string);
  const referenceTexts = shown.map((reference) => reference.displayText).filter((value): value is string => !!value);
  const literals = [...new Set([...videoTexts, ...referenceTexts])].sort((a, b) => b.length - a.length).map(escapeRegExp);
  const sources = [...(literals.length ? [`(${literals.join('|')})`] : ['(?!)']), SKILL_SOURCE, AE_REFERENCE_SOURCE];
  const pattern = new RegExp(sources.join('|'), 'g');

  const pieces: MessagePiece[] = [];
  const used = new Set<SentReference>();
  let at = 0;
  for (const match of text.matchAll(pattern)) {
    pushTextPieces(pieces, text.slice(at, match.index));
    at = match.index + match[0].length;
    const [, literal, skill, comp, layer] = match;
    if (literal !== undefined) {
      const candidates = shown.filter((reference) => reference.displayText === literal);
      const reference = candidates.find((candidate) => !used.has(candidate)) ?? candidates[0];
      if (reference) {
        used.add(reference);
        pieces.push({ kind: 'sentReference', reference });
      } else {
        pieces.push({ kind: 'path', path: literal });
      }
    } else if (skill !== undefined) {
      pieces.push({ kind: 'skill', name: unescapeArgument(skill) });
    } else {
      const layerName = layer === undefined ? undefined : unescapeArgument(layer);
      pieces.push({ kind: 'reference', compName: unescapeArgument(comp), ...(layerName === undefined ? {} : { layerName }) });
    }
  }
  pushTextPieces(pieces, text.slice(at));
  for (const reference of shown) {
    if (!used.has(reference) && !reference.ref?.id?.startsWith('live:') && !reference.id?.startsWith('live:')) {
      pieces.push({ kind: 'sentReference', reference });
    }
  }
  return pieces;
}

const CONFIRMATION = /^Confirm storyboard(?:$|\s+build-plan:)/;
const REVISION = /^Revise storyboard: ([\s\S]*)\. Do not build\.\s+build-plan: [\s\S]*$/;

export type StoryboardMessage = { kind: 'confirmation' } | { kind: 'revision'; feedback: string } | null;

export function storyboardMessage(text: string): StoryboardMessage {
  if (CONFIRMATION.test(text)) return { kind: 'confirmation' };
  const revision = REVISION.exec(text);
  return revision ? { kind: 'revision', feedback: revision[1] } : null;
}
