import { afterEach, describe, expect, it } from 'vitest';
import { installFakeTransport, removeTransport } from '../testing/fakeTransport';
import { callBackendCommand, callCommand, emitEvent, listenEvent } from './bridge';
import { KivBackendCommandError } from './backendError';
import * as commands from './commands';
import { revealInFolder } from './openExternal';

const config = { baseUrl: 'https://b', installationId: 'i', modelId: 'kiv-lite' };

describe('without the desktop host', () => {
  afterEach(removeTransport);

  it('wrappers resolve to nothing, or false, and send nothing', async () => {
    removeTransport();
    const answers = await Promise.all([
      commands.setUiLocale('en'),
      commands.syncCraftCandidates('u', config),
      commands.getAppConfig(config),
      commands.getModels(config),
      commands.registerInstallation(config, {}),
      commands.postAppConfigState(config, {}),
      commands.setLocalSkillEnabled('s', true),
      commands.showQuickWindow(),
      commands.showMainWindow(),
      revealInFolder('/tmp'),
    ]);
    expect(answers).toEqual([undefined, undefined, undefined, undefined, undefined, undefined, undefined, false, false, false]);
  });

  it.each([
    ['install a local skill', () => commands.installLocalSkill({}), 'Desktop host unavailable.'],
    ['open a delivery file', () => commands.openDeliveryFile({}), 'Desktop host unavailable.'],
    ['read a delivery expression', () => commands.readDeliveryExpression({}), 'Desktop host unavailable.'],
    ['clear the attachment cache', () => commands.clearAttachmentCache([]), 'Desktop host unavailable.'],
    ['read memory', () => commands.readAccountMemory('u', 'x'), 'Memory requires the desktop host'],
    ['write memory', () => commands.writeAccountMemory({}), 'Memory requires the desktop host'],
    ['read a profile', () => commands.readUserProfile('u'), 'User profiles require the desktop host'],
    ['write a profile', () => commands.writeUserProfile({}), 'User profiles require the desktop host'],
    ['reject an image reuse', () => commands.rejectImageReuse({}), 'Kiv Desktop is required'],
    ['read the Dock', () => commands.readDock('u'), '请在 Kiv 中修改按钮。'],
    ['write the Dock', () => commands.writeDock('u', 'a', 'b'), '请在 Kiv 中修改按钮。'],
  ])('%s rejects with its text', async (_name, call, text) => {
    await expect(call()).rejects.toThrow(text);
  });

  it('the bus functions do nothing', async () => {
    const stop = await listenEvent('kiv-memory-changed', () => {});
    expect(stop).toBeTypeOf('function');
    await expect(emitEvent('kiv-memory-changed')).rejects.toThrow('Desktop host unavailable.');
  });
});

describe('with the desktop host', () => {
  afterEach(removeTransport);

  it('callBackendCommand turns an envelope into the error class and passes other failures unchanged', async () => {
    const envelope = { marker: 'kiv_backend_command_error_v1', message: 'Sign in', code: 'auth_required', status: 401, retryable: false };
    installFakeTransport((cmd) => Promise.reject(cmd === 'backend_auth_me' ? envelope : 'invalid args `config`'));
    const failure = await callBackendCommand('backend_auth_me').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(KivBackendCommandError);
    expect((failure as KivBackendCommandError).status).toBe(401);
    await expect(callBackendCommand('backend_get_models')).rejects.toBe('invalid args `config`');
    await expect(callCommand('backend_auth_me')).rejects.toBe(envelope);
  });

  it('listenEvent filters by window label and unlistens on the bus', async () => {
    const fake = installFakeTransport((cmd) => (cmd === 'plugin:event|listen' ? 7 : null));
    const fromQuick: unknown[] = [];
    const stop = await listenEvent('kiv-quick-session-created', (r) => fromQuick.push(r.payload), 'quick-kiv');
    fake.emit({ event: 'kiv-quick-session-created', payload: 1, windowLabel: 'main' });
    fake.emit({ event: 'kiv-quick-session-created', payload: 2, windowLabel: 'quick-kiv' });
    stop();
    fake.emit({ event: 'kiv-quick-session-created', payload: 3, windowLabel: 'quick-kiv' });
    expect(fromQuick).toEqual([2]);
    expect(fake.calls).toEqual([
      { cmd: 'plugin:event|listen', args: { event: 'kiv-quick-session-created', target: { kind: 'WebviewWindow', label: 'quick-kiv' } } },
      { cmd: 'plugin:event|unlisten', args: { event: 'kiv-quick-session-created', eventId: 7 } },
    ]);
  });
});
