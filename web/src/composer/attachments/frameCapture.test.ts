import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CommandArgs } from '../../bridge/transport';
import { installAuthSource } from '../../bridge/authSource';
import { newConversation } from '../../stores/conversation';
import { createWorkspaceStore, installWorkspaceStore, type WorkspaceStore } from '../../contracts/workspaceStore';
import { installFakeTransport, removeTransport, type FakeTransport } from '../../testing/fakeTransport';
import { removeAttachment, retryAttachment } from './attachmentActions';
import { asAttachments } from './attachmentRecord';
import { captureCurrentFrame, failStrandedCaptures, referenceImage, runFrameCapture } from './frameCapture';

type Answer = (args: CommandArgs) => unknown;

const PNG = [137, 80, 78, 71, 13, 10, 26, 10];
const NO_COMP = 'Open an active composition in AE before referencing time or a frame.';
const FRAME_FAILED = 'Could not read the current frame image. Try again.';

let fake: FakeTransport;
let tools: Record<string, Answer>;
let answers: Record<string, Answer>;
let store: WorkspaceStore;

const called = (cmd: string) => fake.calls.filter((call) => call.cmd === cmd);
const toolCalls = (name: string) => called('execute_mcp_agent_tool').map((call) => call.args.request as Record<string, unknown>).filter((request) => request.toolName === name);
const composer = () => asAttachments(store.getState().attachments);
const frameReferences = () => store.getState().selectedReferences as Record<string, any>[];

beforeEach(() => {
  tools = {
    get_active_context: () => ({ ok: true, data: { activeComp: { id: 7, name: 'Main' }, currentTime: 1.5 } }),
    get_comp_tree: () => ({ ok: true, data: { comp: { id: 7, name: 'Main', frameRate: 24 } } }),
    view_frames: () => ({ ok: true, data: { sheetPath: '/project/.kiv/frames/sheet.png', frames: [{ time: 1.5 }] } }),
  };
  answers = {
    execute_mcp_agent_tool: (args) => {
      const request = args.request as { toolName: string };
      return tools[request.toolName] ? tools[request.toolName](args) : { ok: false, error: { message: `${request.toolName} is not scripted` } };
    },
    read_local_image_reference: () => ({ bytes: PNG, filename: 'sheet.png', mimeType: 'image/png' }),
    import_composer_attachments: (args) => {
      const [item] = args.attachments as { id: string; name: string; size: number; mimeType: string }[];
      return { attachments: [{ id: item.id, name: item.name, size: item.size, type: item.mimeType, localPath: `/store/${item.id}/${item.name}` }] };
    },
    attachment_local_copy_exists: () => true,
    backend_upload_attachment_direct: () => ({ ok: true, presignSupported: true, attachment: { id: 'srv-1' } }),
  };
  fake = installFakeTransport((cmd, args) => (answers[cmd] ? answers[cmd](args) : null));
  installAuthSource({ accessToken: () => 'access', refreshToken: () => undefined, userId: () => 'u1', refreshSession: async () => undefined });
  store = createWorkspaceStore({ writesSettings: false });
  store.setState({
    sessions: [{ ...newConversation('kiv-pro', []), id: 'A' }, { ...newConversation('kiv-pro', []), id: 'B' }],
    activeSessionId: 'A',
    runtimeStatus: { ...store.getState().runtimeStatus, projectDirectory: '/project' },
  });
  installWorkspaceStore(store);
});

afterEach(() => {
  installAuthSource(null);
  removeTransport();
});

describe('capturing the current frame', () => {
  it('renders the active frame into its placeholder, adds the frame reference to the draft, and removal takes it out', async () => {
    await captureCurrentFrame();
    const [attachment] = composer();
    expect(attachment).toMatchObject({
      type: 'image/png',
      localPath: `/store/${attachment.id}/sheet.png`,
      capture: { frame: { compId: 7, compName: 'Main', time: 1.5, frameRate: 24 } },
    });
    expect(toolCalls('view_frames')).toEqual([expect.objectContaining({ arguments: { frames: [{ comp: { id: 7 }, time: 1.5 }] }, timeoutSeconds: 60 })]);
    expect(called('read_local_image_reference').map((call) => call.args.request)).toEqual([{ path: '/project/.kiv/frames/sheet.png', aeProjectDirectory: '/project' }]);
    const [reference] = frameReferences();
    expect(reference).toMatchObject({
      kind: 'frame',
      compId: 7,
      frameRate: 24,
      label: 'Main · 00:00:01:12',
      displayText: '@[Comp](Main)/[Frame](sheet.png@1.5s)',
      target: { comp: { id: 7 }, time: 1.5, image: attachment.localPath },
    });
    expect(store.getState().draft).toBe('@[Comp](Main)/[Frame](sheet.png@1.5s) ');

    // Removing the attachment takes its frame reference out of the list and the draft.
    store.setState({ draft: `look at ${store.getState().draft}closely` });
    await removeAttachment(attachment.id);
    expect(frameReferences()).toEqual([]);
    expect(store.getState().draft).toBe('look at  closely');
  });

  it.each([
    ['no active comp', () => (tools.get_active_context = () => ({ ok: true, data: { activeComp: null } })), NO_COMP],
    ['no current time', () => (tools.get_active_context = () => ({ ok: true, data: { activeComp: { id: 7, name: 'Main', frameRate: 24 } } })), NO_COMP],
    ['the render refused', () => (tools.view_frames = () => ({ ok: false, error: { code: 'AE_BUSY', message: 'After Effects is rendering.' } })), 'After Effects is rendering.'],
    ['a render without a sheet', () => (tools.view_frames = () => ({ ok: true, data: { frames: [{ time: 1.5 }] } })), FRAME_FAILED],
    ['a render without a frame time', () => (tools.view_frames = () => ({ ok: true, data: { sheetPath: '/project/s.png', frames: [{}] } })), FRAME_FAILED],
    ['an image that is no PNG or JPEG', () => (answers.read_local_image_reference = () => ({ bytes: [71, 73, 70], filename: 's.gif', mimeType: 'image/gif' })), FRAME_FAILED],
  ])('%s: the placeholder fails with the text and the failure is raised', async (_name, script, text) => {
    script();
    await expect(captureCurrentFrame()).rejects.toThrow(text);
    expect(composer()).toEqual([expect.objectContaining({ uploadStatus: 'failed', uploadError: text, capture: expect.any(Object) })]);
    expect(composer()[0].localPath).toBeUndefined();
    expect(frameReferences()).toEqual([]);
    expect(called('import_composer_attachments')).toHaveLength(0);
  });

  it.each([
    ['attachments are off', { remoteAppConfig: { attachments: { enabled: false } } }, 'Kiv-Server has disabled response attachments. The file was not imported or uploaded.'],
    ['the composer is full', { attachments: Array.from({ length: 8 }, (_, index) => ({ id: `held-${index}`, name: 'x.txt', size: 1, type: 'text/plain' })) }, 'You can attach up to 8 files to one message.'],
  ])('refuses when %s, adding nothing', async (_name, state, text) => {
    store.setState(state);
    const before = composer().length;
    await expect(captureCurrentFrame()).rejects.toThrow(text);
    expect(composer()).toHaveLength(before);
    expect(called('execute_mcp_agent_tool')).toHaveLength(0);
  });

  it('is abandoned quietly when the conversation changes, fails on return and retries its stored frame', async () => {
    tools.view_frames = () => {
      store.setState({ activeSessionId: 'B', composerDrafts: { A: { draft: '', attachments: store.getState().attachments, selectedReferences: [], selectedSkills: [] } }, attachments: [] });
      return { ok: true, data: { sheetPath: '/project/sheet.png', frames: [{ time: 1.5 }] } };
    };
    await captureCurrentFrame();
    expect(called('read_local_image_reference')).toHaveLength(0);
    const [held] = store.getState().composerDrafts.A.attachments;
    expect(held).toMatchObject({ uploadStatus: 'pending', capture: { frame: { compId: 7, time: 1.5 } } });

    store.setState({ activeSessionId: 'A', attachments: [held], composerDrafts: {} });
    failStrandedCaptures();
    expect(composer()[0].uploadStatus).toBe('failed');

    tools.view_frames = () => ({ ok: true, data: { sheetPath: '/project/sheet.png', frames: [{ time: 1.5 }] } });
    await retryAttachment(String(held.id));
    expect(toolCalls('get_active_context')).toHaveLength(1);
    expect(composer()[0]).toMatchObject({ id: held.id, localPath: `/store/${String(held.id)}/sheet.png` });
  });

  it('runs one capture per attachment at a time, and a removal mid-render leaves nothing behind', async () => {
    let finishRender: () => void = () => {};
    tools.view_frames = () =>
      new Promise((resolve) => {
        finishRender = () => resolve({ ok: true, data: { sheetPath: '/project/sheet.png', frames: [{ time: 1.5 }] } });
      });
    const capture = captureCurrentFrame();
    await vi.waitFor(() => expect(toolCalls('view_frames')).toHaveLength(1));
    const [placeholder] = composer();
    const again = runFrameCapture(placeholder.id);
    await removeAttachment(placeholder.id);
    finishRender();
    await Promise.all([capture, again]);
    expect(toolCalls('view_frames')).toHaveLength(1);
    expect(called('import_composer_attachments')).toHaveLength(0);
    expect(composer()).toEqual([]);
  });
});

describe('referencing an image', () => {
  it('adds a thread frame as a new attachment, taking the frame rate from the comp tree', async () => {
    await referenceImage('/project/renders/shot.png', { compId: 7, compName: 'Main', time: 2 });
    expect(toolCalls('get_comp_tree')).toHaveLength(1);
    const [attachment] = composer();
    expect(attachment.capture).toBeUndefined();
    expect(frameReferences()).toEqual([expect.objectContaining({ frameRate: 24, label: 'Main · 00:00:02:00', target: { comp: { id: 7 }, time: 2, image: attachment.localPath } })]);
  });

  it('adds a plain image without a reference, and refuses a conversation change while it reads', async () => {
    await referenceImage('/project/logo.png');
    expect(composer()).toHaveLength(1);
    expect(frameReferences()).toEqual([]);

    answers.read_local_image_reference = () => {
      store.setState({ activeSessionId: 'B' });
      return { bytes: PNG, filename: 'logo.png', mimeType: 'image/png' };
    };
    await expect(referenceImage('/project/logo.png')).rejects.toThrow('The conversation changed. Add the reference in the current conversation.');
    expect(called('import_composer_attachments')).toHaveLength(1);
  });
});
