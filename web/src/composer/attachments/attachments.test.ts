import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { BACKEND_ERROR_MARKER } from '../../bridge/backendError';
import type { CommandArgs } from '../../bridge/transport';
import { installAuthSource } from '../../bridge/authSource';
import { newConversation } from '../../stores/conversation';
import { createWorkspaceStore, installWorkspaceStore, type WorkspaceStore } from '../../contracts/workspaceStore';
import { installFakeTransport, removeTransport, type FakeTransport } from '../../testing/fakeTransport';
import { removeAttachment } from './attachmentActions';
import { addAttachments } from './attachmentImport';
import { asAttachments } from './attachmentRecord';
import type { ComposerAttachment } from '../../stores/composerRecords';
import { uploadAttachment } from './attachmentUpload';

type Answer = (args: CommandArgs) => unknown;

let fake: FakeTransport;
let answers: Record<string, Answer>;
let store: WorkspaceStore;

const backendError = (status: number, code: string) =>
  Promise.reject({ marker: BACKEND_ERROR_MARKER, message: code, code, status, retryable: false });

const called = (cmd: string) => fake.calls.filter((call) => call.cmd === cmd);
const composer = () => asAttachments(store.getState().attachments);
const events = (id: string) => store.getState().sessions.find((session) => session.id === id)!.events as Record<string, Record<string, unknown>>[];

// A file whose bytes may not be read: the size checks must come first.
function unreadableFile(name: string, type: string, size: number): File {
  const file = new File(['x'], name, { type });
  Object.defineProperty(file, 'size', { value: size });
  Object.defineProperty(file, 'arrayBuffer', { value: () => Promise.reject(new Error(`read ${name}`)) });
  return file;
}

// Imports answer the copy's path; the attachment id decides the file name.
function importAnswer(args: CommandArgs) {
  const list = args.attachments as { id: string; name: string; size: number; mimeType: string }[];
  return { attachments: list.map((item) => ({ id: item.id, name: item.name, size: item.size, type: item.mimeType, localPath: `/store/${item.id}/${item.name}`, importedAt: 'T' })) };
}

beforeEach(() => {
  answers = {
    import_composer_attachments: importAnswer,
    attachment_local_copy_exists: () => true,
    backend_upload_attachment_direct: () => ({ ok: true, presignSupported: true, attachment: { id: 'srv-presigned' } }),
    backend_upload_attachment: () => ({ id: 'srv-direct' }),
  };
  fake = installFakeTransport((cmd, args) => (answers[cmd] ? answers[cmd](args) : null));
  installAuthSource({ accessToken: () => 'access', refreshToken: () => undefined, userId: () => 'u1', refreshSession: async () => undefined });
  store = createWorkspaceStore({ writesSettings: false });
  store.setState({ sessions: [{ ...newConversation('kiv-pro', []), id: 'A' }, { ...newConversation('kiv-pro', []), id: 'B' }], activeSessionId: 'A' });
  installWorkspaceStore(store);
});

afterEach(() => {
  installAuthSource(null);
  removeTransport();
});

describe('adding files', () => {
  it('imports each file on its own and uploads it, ending available', async () => {
    await addAttachments([new File(['hello'], 'a.txt', { type: 'text/plain' }), new File([new Uint8Array([0, 255])], 'b.png', { type: 'image/png' })]);
    const imports = called('import_composer_attachments').map((call) => call.args.attachments as { name: string; bytes: number[] }[]);
    expect(imports.map((list) => list.map((item) => item.name))).toEqual([['a.txt'], ['b.png']]);
    expect(imports[1][0].bytes).toEqual([0, 255]);
    expect(composer().map((item) => [item.name, item.uploadStatus, item.serverAttachmentId])).toEqual([
      ['a.txt', 'available', 'srv-presigned'],
      ['b.png', 'available', 'srv-presigned'],
    ]);
  });

  it.each([
    ['a video over the store limit', unreadableFile('clip.mp4', 'video/mp4', 30 * 1_048_576), "Attachment 'clip.mp4' is larger than 25 MB. Large media support packages need the Kiv-Server upload flow."],
    ['a file over its type limit', unreadableFile('doc.pdf', 'application/pdf', 25 * 1_048_576 + 1), 'doc.pdf is too large. The current limit for this file type is 25 MB.'],
  ])('refuses %s before reading a byte, as an import failure', async (_name, file, text) => {
    await addAttachments([file]);
    expect(called('import_composer_attachments')).toHaveLength(0);
    const failure = events('A').at(-1)!;
    expect(failure.type).toBe('task.failed');
    expect(failure.error).toMatchObject({ title: 'Attachment Import Failed', message: text, recoveryActions: ['Choose another file', 'Open Settings'] });
  });

  it('refuses a ninth file of a batch without importing any of it', async () => {
    store.setState({ attachments: Array.from({ length: 7 }, (_, index) => ({ id: `held-${index}`, name: `${index}.txt`, size: 1, type: 'text/plain' })) });
    await addAttachments([new File(['1'], 'x.txt'), new File(['2'], 'y.txt')]);
    expect(called('import_composer_attachments')).toHaveLength(0);
    expect(events('A').at(-1)!.error).toMatchObject({ message: 'You can attach up to 8 files to one message.' });
  });

  it('adds nothing and shows the disabled failure when the server turned attachments off', async () => {
    store.setState({ remoteAppConfig: { attachments: { enabled: false } } });
    await addAttachments([new File(['1'], 'x.txt')]);
    expect(called('import_composer_attachments')).toHaveLength(0);
    expect(events('A').at(-1)!.error).toMatchObject({ title: 'Attachments Disabled', recoveryActions: ['Open Settings'] });
  });

  it('drops a file whose conversation was left while it was imported, deleting its copy', async () => {
    answers.import_composer_attachments = (args) => {
      store.setState({ activeSessionId: 'B' });
      return importAnswer(args);
    };
    await addAttachments([new File(['1'], 'x.txt'), new File(['2'], 'y.txt')]);
    expect(called('import_composer_attachments')).toHaveLength(1);
    expect(called('delete_composer_attachment').map((call) => call.args.request)).toEqual([{ localPath: expect.stringMatching(/x\.txt$/) }]);
    expect(composer()).toEqual([]);
    expect(called('backend_upload_attachment_direct')).toHaveLength(0);
  });
});

describe('uploading', () => {
  const held = (fields: Partial<ComposerAttachment> = {}): ComposerAttachment => ({
    id: 'att', name: 'shot.png', size: 10, type: 'image/png', localPath: '/store/att/shot.png', uploadStatus: 'pending', ...fields,
  });

  it.each([
    ['presigned', {}, 'srv-presigned', ['backend_upload_attachment_direct']],
    ['presign not offered', { backend_upload_attachment_direct: () => ({ ok: false, presignSupported: false }) }, 'srv-direct', ['backend_upload_attachment_direct', 'backend_upload_attachment']],
    ['presign refused with 501', { backend_upload_attachment_direct: () => backendError(501, 'not_implemented') }, 'srv-direct', ['backend_upload_attachment_direct', 'backend_upload_attachment']],
  ] as [string, Record<string, Answer>, string, string[]][])('%s', async (_name, extra, serverId, commands) => {
    Object.assign(answers, extra);
    store.setState({ attachments: [held()] });
    await uploadAttachment('att');
    expect(fake.calls.map((call) => call.cmd).filter((cmd) => cmd.startsWith('backend_upload'))).toEqual(commands);
    expect(composer()[0]).toMatchObject({ uploadStatus: 'available', serverAttachmentId: serverId });
    const direct = called('backend_upload_attachment_direct')[0].args.request;
    expect(direct).toEqual({ localPath: '/store/att/shot.png', filename: 'shot.png', mimeType: 'image/png', purpose: 'responses_input', kind: 'image' });
  });

  it.each([
    ['an image refused with 413', 'image/png', 413, 'file_too_large', 'Image exceeds the 10 MB limit'],
    ['a file refused with 413', 'application/pdf', 413, 'file_too_large', 'file_too_large'],
    ['a server error', 'image/png', 500, 'boom', 'boom'],
  ])('%s leaves the attachment failed with its text', async (_name, type, status, code, text) => {
    answers.backend_upload_attachment_direct = () => backendError(status, code);
    store.setState({ attachments: [held({ type })] });
    await expect(uploadAttachment('att')).rejects.toThrow(text);
    expect(composer()[0]).toMatchObject({ uploadStatus: 'failed', uploadError: text });
  });

  it('fails with the reselect text when the local copy is gone', async () => {
    answers.attachment_local_copy_exists = () => false;
    store.setState({ attachments: [held()] });
    await expect(uploadAttachment('att')).rejects.toThrow('Local copy cleared. Select the file again before sending.');
    expect(called('backend_upload_attachment_direct')).toHaveLength(0);
  });

  it('joins a second request for the same attachment', async () => {
    store.setState({ attachments: [held()] });
    await Promise.all([uploadAttachment('att'), uploadAttachment('att')]);
    expect(called('backend_upload_attachment_direct')).toHaveLength(1);
  });

  it('deletes the server copy when the attachment was removed during its upload', async () => {
    let finish: (value: unknown) => void = () => {};
    answers.backend_upload_attachment_direct = () => new Promise((resolve) => (finish = resolve));
    store.setState({ attachments: [held()] });
    const upload = uploadAttachment('att');
    await new Promise((resolve) => setTimeout(resolve, 0));
    await removeAttachment('att');
    expect(called('delete_composer_attachment').map((call) => call.args.request)).toEqual([{ localPath: '/store/att/shot.png' }]);
    finish({ ok: true, presignSupported: true, attachment: { id: 'srv-late' } });
    await upload;
    expect(called('backend_delete_attachment').map((call) => call.args.request)).toEqual([{ attachmentId: 'srv-late' }]);
    expect(composer()).toEqual([]);
  });

  it('updates a queued message and a sent message holding the attachment', async () => {
    store.setState({
      sessions: store.getState().sessions.map((session) =>
        session.id === 'B'
          ? { ...session, queuedMessages: [{ id: 'q', draft: 'later', attachments: [held()], selectedReferences: [], selectedSkills: [] }], events: [{ type: 'conversation.message', role: 'user', text: 'hi', createdAt: '', attachments: [held()] }] }
          : session),
    });
    await uploadAttachment('att');
    const b = store.getState().sessions.find((session) => session.id === 'B')!;
    expect(b.queuedMessages[0].attachments[0]).toMatchObject({ serverAttachmentId: 'srv-presigned', uploadStatus: 'available' });
    expect((b.events[0] as { attachments: unknown[] }).attachments[0]).toEqual({
      id: 'att', name: 'shot.png', type: 'image/png', size: 10, serverAttachmentId: 'srv-presigned', uploadStatus: 'available', localPath: '/store/att/shot.png',
    });
  });
});
