// The composer's paste: files on the clipboard become attachments, text goes in as plain
// paragraphs. Without files in the paste itself, the desktop host's native clipboard is asked
// (a file copied in a file manager arrives only as a path there); the insertion point keeps
// following the user's edits while it answers.
import { Plugin, PluginKey } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';
import { Fragment, Slice } from '@tiptap/pm/model';
import { hasDesktopHost } from '../../bridge/bridge';
import { command } from '../../bridge/command';

export interface PasteContext {
  // Whether files may be attached now (attachments on, a handler given, editor alive).
  canAttach(): boolean;
  // The conversation the composer belongs to now.
  conversationId(): string | undefined;
  addAttachments(files: File[]): Promise<void> | void;
  attachmentError(text: string): void;
}

const FILE_TYPES = ['Files', 'public.file-url', 'application/x-moz-file'];

export function clipboardFiles(data: DataTransfer): File[] {
  const files = Array.from(data.files ?? []).filter((file) => file.size > 0);
  if (files.length > 0) return files;
  return Array.from(data.items ?? [])
    .filter((item) => item.kind === 'file')
    .map((item) => item.getAsFile())
    .filter((file): file is File => !!file && file.size > 0);
}

export function isFileLike(data: DataTransfer, files: readonly File[]): boolean {
  if (files.length > 0) return true;
  const types = Array.from(data.types ?? []);
  if (types.some((type) => FILE_TYPES.includes(type))) return true;
  return data.getData('text/uri-list').split(/\r?\n/).some((line) => line.startsWith('file://'));
}

// True when every non-empty line of the text only names one of the files: a file URL, the
// name itself, or an absolute path ending in "/" and the name.
export function textNamesFiles(text: string, names: readonly string[]): boolean {
  const lines = text.split(/\r?\n/).map((line) => line.trim()).filter((line) => line !== '');
  return lines.every(
    (line) =>
      line.startsWith('file://') ||
      names.some((name) => line === name || ((line.startsWith('/') || /^[A-Za-z]:[\\/]/.test(line)) && (line.endsWith(`/${name}`) || line.endsWith(`\\${name}`)))),
  );
}

// Files the native clipboard holds, read into File objects.
async function nativeClipboardFiles(): Promise<File[]> {
  const files: File[] = [];
  for (const entry of await command('clipboard_files')) {
    const bytes = await command('read_clipboard_file', { path: entry.path });
    const name = entry.name ?? entry.path.split(/[\\/]/).pop() ?? 'file';
    files.push(new File([new Uint8Array(bytes)], name, { type: entry.mimeType ?? '' }));
  }
  return files;
}

// Insertion points of pastes still waiting for the native clipboard, moved with every edit.
interface Anchor {
  from: number;
  to: number;
}
const anchorsKey = new PluginKey<Set<Anchor>>('kivPasteAnchors');

export const pasteAnchors = new Plugin<Set<Anchor>>({
  key: anchorsKey,
  state: {
    init: () => new Set<Anchor>(),
    apply(tr, anchors) {
      if (tr.docChanged) {
        for (const anchor of anchors) {
          anchor.from = tr.mapping.map(anchor.from, -1);
          anchor.to = Math.max(anchor.from, tr.mapping.map(anchor.to, 1));
        }
      }
      return anchors;
    },
  },
});

function insertPlainText(view: EditorView, text: string, anchor: Anchor) {
  const { schema } = view.state;
  const paragraphs = text.replace(/\r\n?/g, '\n').split('\n').map((line) => schema.nodes.paragraph.create(null, line ? schema.text(line) : null));
  // Open at both ends: the first line joins the text before the insertion point, the last
  // line the text after it.
  view.dispatch(view.state.tr.replace(anchor.from, anchor.to, new Slice(Fragment.from(paragraphs), 1, 1)).scrollIntoView());
}

async function attach(files: File[], context: PasteContext, conversation: string | undefined): Promise<boolean> {
  if (!context.canAttach() || context.conversationId() !== conversation) return false;
  try {
    await context.addAttachments(files);
  } catch (error) {
    context.attachmentError(error instanceof Error ? error.message : String(error));
  }
  return true;
}

async function pasteLater(view: EditorView, data: { text: string; fileLike: boolean }, context: PasteContext, anchor: Anchor) {
  const conversation = context.conversationId();
  const anchors = anchorsKey.getState(view.state);
  anchors?.add(anchor);
  try {
    const files = await nativeClipboardFiles();
    if (view.isDestroyed) return;
    if (files.length > 0) {
      await attach(files, context, conversation);
      if (data.text && !textNamesFiles(data.text, files.map((file) => file.name))) insertPlainText(view, data.text, anchor);
    } else if (!data.fileLike && data.text) {
      insertPlainText(view, data.text, anchor);
    }
  } catch (error) {
    if (view.isDestroyed) return;
    if (data.fileLike) context.attachmentError(error instanceof Error ? error.message : String(error));
    else if (data.text) insertPlainText(view, data.text, anchor);
  } finally {
    anchors?.delete(anchor);
  }
}

// Handles a paste event; true when the editor took it over.
export function handleComposerPaste(view: EditorView, event: ClipboardEvent, context: PasteContext): boolean {
  const data = event.clipboardData;
  if (!data) return false;
  event.preventDefault();
  const files = clipboardFiles(data);
  const fileLike = isFileLike(data, files);
  const text = data.getData('text/plain');
  const anchor = { from: view.state.selection.from, to: view.state.selection.to };
  if (files.length > 0) {
    const conversation = context.conversationId();
    void attach(files, context, conversation);
    if (text && !textNamesFiles(text, files.map((file) => file.name))) insertPlainText(view, text, anchor);
    return true;
  }
  if (hasDesktopHost()) {
    void pasteLater(view, { text, fileLike }, context, anchor);
    return true;
  }
  if (!fileLike && text) insertPlainText(view, text, anchor);
  return true;
}
