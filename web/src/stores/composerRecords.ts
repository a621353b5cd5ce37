// The records a composer holds besides its text: `ComposerAttachment`, a file attached to a
// message, and `AeReference`, an After Effects reference. Each is JSON kept in drafts,
// queued messages and user messages; the composer's normalisers decide which stored ones
// are kept.
import type { JsonObject } from './values';

export type UploadStatus = 'pending' | 'uploading' | 'available' | 'failed';

export interface CaptureFrame {
  compId: number;
  compName: string;
  time: number;
  frameRate?: number;
}

export interface ComposerAttachment {
  id: string;
  name: string;
  size: number;
  type: string;
  localPath?: string;
  importedAt?: string;
  textPreview?: string | null;
  serverAttachmentId?: string;
  uploadStatus?: UploadStatus;
  uploadError?: string;
  transparencyRemoved?: boolean;
  durationSeconds?: number;
  fps?: number;
  mentionedInPrompt?: string;
  source?: 'message';
  capture?: { frame?: CaptureFrame };
}

// An After Effects reference: a JSON record named by its id. Its other fields (type, kind,
// target, comp, layer, property and frame fields, label, display text, the live marks) stay
// as the record holds them; the composer's reference rules read and check them.
export interface AeReference extends JsonObject {
  id: string;
}
