// The image a completed `generate_image` call made (or reused): its path, reuse facts and
// what the card shows about it.
import type { ToolCallRecord } from '../engine/conversationEvents';
import { argsOf, dataOrSelf, isRecord } from './toolCallRecord';
import { withoutServerPrefix } from './toolNames';

export interface GeneratedImage {
  path: string;
  reuse?: { itemId: string; fit?: string };
  creditsSaved?: number;
  clientJobId?: string;
  freshRequested?: boolean;
  width?: number;
  height?: number;
  model?: string;
  quality?: string;
  credits?: number;
  prompt?: string;
  size?: string;
}

const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : undefined);
const number = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : undefined);

export function generatedImageOf(call: ToolCallRecord): GeneratedImage | undefined {
  if (withoutServerPrefix(call.call.name) !== 'generate_image' || call.status !== 'completed') return undefined;
  const raw = dataOrSelf(call.result?.output);
  const output = isRecord(raw) ? raw : {};
  const path = text(output.path);
  if (!path) return undefined;
  const args = argsOf(call);
  const reuseFacts = isRecord(output.reuse) ? output.reuse : {};
  const reused = output.source === 'reused' && typeof reuseFacts.itemId === 'string';
  const image: GeneratedImage = {
    path,
    creditsSaved: number(output.creditsSaved) ?? number(reuseFacts.creditsSaved),
    clientJobId: text(output.clientJobId),
    freshRequested: output.freshRequested === true,
    width: number(output.width),
    height: number(output.height),
    model: text(output.model),
    quality: text(output.quality),
    credits: number(output.credits),
    prompt: text(output.prompt) ?? text(args.prompt),
    size: text(output.size) ?? text(args.size),
  };
  if (reused) image.reuse = { itemId: reuseFacts.itemId as string, ...(text(reuseFacts.fit) ? { fit: text(reuseFacts.fit) } : {}) };
  return image;
}
