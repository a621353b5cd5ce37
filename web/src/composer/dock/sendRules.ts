// The dock's rules for sending: what blocks a send, what the send button does and shows.
import type { SkillToken } from '../../stores/composerDraft';
import { isImage } from '../attachments/attachmentRecord';
import type { ComposerAttachment } from '../../stores/composerRecords';
import { referenceText, skillTokenText } from '../editor/editorValue';

// A capture without its local copy, or an image that failed or has no local copy.
export function isBlockingAttachment(attachment: ComposerAttachment): boolean {
  if (attachment.capture && !attachment.localPath) return true;
  return isImage(attachment) && (attachment.uploadStatus === 'failed' || !attachment.localPath);
}

export const hasBlockingAttachment = (attachments: readonly ComposerAttachment[]) => attachments.some(isBlockingAttachment);

const STRAY_TIME = /(?:^|\s)@t(?=\s|$)/u;

// Whether "@t" stands as a word of its own once every chip's display text is taken out: a
// time entry not yet made into a chip. The dock and the Quick window both hold a send on it.
export function hasStrayTimeQuery(value: string, references: readonly unknown[], skills: readonly SkillToken[]): boolean {
  let rest = value;
  for (const display of [...references.map(referenceText), ...skills.map(skillTokenText)]) {
    if (display !== '') rest = rest.split(display).join('');
  }
  return STRAY_TIME.test(rest);
}

export interface SendState {
  text: string;
  runningHere: boolean;
  otherRunning: boolean;
  revising: boolean;
  canSubmit: boolean;
  canCancel: boolean;
  strayTime: boolean;
  captureBusy: boolean;
  blocked: boolean;
}

export interface SendButton {
  // What pressing it does.
  action: 'send' | 'queue' | 'revise' | 'stop';
  disabled: boolean;
  label: 'composer.send' | 'composer.queue.send' | 'composer.cancelRun';
  // Whether the label is shown beside the icon (a queued send with text).
  showLabel: boolean;
  // A separate stop button beside it.
  separateStop: boolean;
}

export const isQueueMode = (state: SendState) => (state.runningHere && !state.revising) || state.otherRunning;

export function sendButton(state: SendState): SendButton {
  const empty = state.text.trim() === '';
  const separateStop = state.runningHere && (state.revising || !empty);
  if (state.runningHere && !state.revising && empty) {
    return { action: 'stop', disabled: !state.canCancel, label: 'composer.cancelRun', showLabel: false, separateStop: false };
  }
  const queue = isQueueMode(state);
  const disabled = empty || (!state.canSubmit && !state.revising) || state.strayTime || state.captureBusy || state.blocked;
  return {
    action: queue ? 'queue' : state.revising ? 'revise' : 'send',
    disabled,
    label: queue ? 'composer.queue.send' : 'composer.send',
    showLabel: queue && !empty,
    separateStop,
  };
}

// What Enter or the send button does with the text, or nothing.
export function submitAction(state: SendState): 'submit' | 'revise' | undefined {
  const text = state.text.trim();
  if (state.blocked) return undefined;
  const sendable = text !== '' && !state.strayTime && !state.captureBusy;
  if (isQueueMode(state)) return sendable ? 'submit' : undefined;
  if (state.revising && text !== '') return 'revise';
  return sendable ? 'submit' : undefined;
}

// "kiv-lite" / "KIV Pro" → "Kiv Lite" / "Kiv Pro"; other labels as they are.
export function modelLabel(label: string): string {
  const match = /^kiv[- ](lite|pro)$/i.exec(label.trim());
  if (!match) return label;
  const tier = match[1].toLowerCase();
  return `Kiv ${tier[0].toUpperCase()}${tier.slice(1)}`;
}
