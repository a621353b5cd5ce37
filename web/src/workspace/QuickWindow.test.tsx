// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { CommandArgs } from '../bridge/transport';
import { asAttachments } from '../composer/attachments/attachmentRecord';
import { authStore, resetAuthStore } from '../stores/auth';
import { newConversation } from '../stores/conversation';
import { installStorage, memoryStorage } from '../base/storage';
import { createWorkspaceStore, installWorkspaceStore, type WorkspaceStore } from '../contracts/workspaceStore';
import { installFakeTransport, removeTransport, type FakeTransport } from '../testing/fakeTransport';
import { t } from '../texts/t';
import { QuickWindow } from './QuickWindow';

let fake: FakeTransport;
let store: WorkspaceStore;

// The native store answers each import with the copy's path.
function importAnswer(args: CommandArgs) {
  const list = args.attachments as { id: string; name: string; size: number; mimeType: string }[];
  return { attachments: list.map((item) => ({ id: item.id, name: item.name, size: item.size, type: item.mimeType, localPath: `/store/${item.id}/${item.name}` })) };
}

const answers: Record<string, (args: CommandArgs) => unknown> = {
  import_composer_attachments: importAnswer,
  attachment_local_copy_exists: () => true,
  backend_upload_attachment_direct: () => ({ ok: true, presignSupported: true, attachment: { id: 'srv-1' } }),
};

const imports = () => fake.calls.filter((call) => call.cmd === 'import_composer_attachments');
const choose = (...files: File[]) => fireEvent.change(screen.getByTestId('quick-file-input'), { target: { files } });
const file = (name: string) => new File(['bytes'], name, { type: 'text/plain' });

beforeEach(() => {
  installStorage(memoryStorage({}));
  fake = installFakeTransport((cmd, args) => answers[cmd]?.(args) ?? null, 'quick-kiv');
  authStore().state.setState({ status: 'signedIn', session: { accessToken: 'access', refreshToken: 'refresh', user: { id: 'u1' } }, user: { id: 'u1' } } as never, true);
  store = createWorkspaceStore({ writesSettings: false });
  store.setState({
    sessions: [{ ...newConversation('kiv-pro', []), id: 'A' }],
    activeSessionId: 'A',
    // The window's own loading is not under test here.
    hydrate: vi.fn(async () => undefined),
    refreshRuntimeStatus: vi.fn(async () => undefined),
  });
  installWorkspaceStore(store);
});

afterEach(() => {
  cleanup();
  removeTransport();
  resetAuthStore();
  installStorage(undefined);
});

describe('Quick window attachments', () => {
  it.each([
    ['one file', ['a.txt'], t('quickKiv.fileCountOne', { count: 1 })],
    ['two files', ['a.txt', 'b.txt'], t('quickKiv.fileCountOther', { count: 2 })],
  ])('adds %s from the chooser, counts them in the chip and resets the input', async (_name, names, chip) => {
    render(<QuickWindow />);
    expect(document.querySelector('.kiv-quick-files')).toBeNull();
    choose(...names.map(file));
    await screen.findByText(chip);
    expect(imports()).toHaveLength(names.length);
    expect(asAttachments(store.getState().attachments).map((item) => [item.name, item.uploadStatus])).toEqual(names.map((name) => [name, 'available']));
    expect((screen.getByTestId('quick-file-input') as HTMLInputElement).value).toBe('');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['more files than one message takes', { attachments: { maxPerResponse: 1 } }, 'You can attach up to 1 files to one message.'],
    ['attachments turned off by the server', { attachments: { enabled: false } }, t('errors.attachmentsDisabled.import')],
  ])('shows %s in the error line, imports nothing and leaves the conversation alone', async (_name, remoteAppConfig, text) => {
    store.setState({ remoteAppConfig });
    render(<QuickWindow />);
    choose(file('a.txt'), file('b.txt'));
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(imports()).toHaveLength(0);
    expect(store.getState().sessions[0].events).toEqual([]);
    expect(screen.queryByText(t('quickKiv.fileCountOther', { count: 2 }))).toBeNull();
  });

  it('clears the error line on the next attempt that succeeds', async () => {
    store.setState({ remoteAppConfig: { attachments: { maxPerResponse: 1 } } });
    render(<QuickWindow />);
    choose(file('a.txt'), file('b.txt'));
    await screen.findByRole('alert');
    choose(file('a.txt'));
    await screen.findByText(t('quickKiv.fileCountOne', { count: 1 }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });
});
