import { describe, expect, it } from 'vitest';
import { translate } from '../texts/translate';
import { aboutStatus, formatCacheSize, parseInsufficientSpace, releaseCheckEnabled, updateButton } from './generalRules';
import { commandKeyCap, isMacPlatform, shortcutKeyCaps, usesMacKeys } from '../ui/KeyCaps';
import type { UpdateStatus } from './updatePort';

const en = (key: string, params?: Record<string, unknown>) => translate('en', key, params);
const withVersion = { version: ' 1.2.0 ', notes: 'Fixes', updateAvailable: true };
const space = JSON.stringify({ code: 'WINDOWS_UPDATE_INSUFFICIENT_SPACE', volume: '\\\\?\\C:', availableMiB: 120, requiredMiB: 512 });

describe('About status', () => {
  it.each<[string, UpdateStatus, { tone: string; message: string; detail?: string; notes?: boolean }]>([
    ['idle', { status: 'idle' }, { tone: 'idle', message: en('settings.update.status.idle') }],
    ['unknown', { status: 'weird' }, { tone: 'idle', message: en('settings.update.status.idle') }],
    ['checking', { status: 'checking' }, { tone: 'checking', message: en('settings.update.status.checking') }],
    ['latest', { status: 'latest' }, { tone: 'ok', message: en('settings.update.status.latest') }],
    ['available', { status: 'available', update: withVersion }, { tone: 'ok', message: 'Kiv 1.2.0 is available.', notes: true }],
    ['available without version', { status: 'available', update: {} }, { tone: 'ok', message: 'the new Kiv version is available.', notes: true }],
    ['waiting', { status: 'waiting_for_idle', message: 'busy', update: withVersion }, { tone: 'checking', message: en('settings.update.status.waitingForIdle'), detail: 'busy', notes: true }],
    ['downloading 41.6%', { status: 'downloading', percent: 41.6, update: withVersion }, { tone: 'checking', message: 'Downloading Kiv 1.2.0 - 42%...', notes: true }],
    ['downloading', { status: 'downloading', update: withVersion }, { tone: 'checking', message: en('settings.update.status.downloading', { version: 'Kiv 1.2.0' }), notes: true }],
    ['verifying with message', { status: 'verifying', message: 'Almost', update: withVersion }, { tone: 'checking', message: 'Almost', notes: true }],
    ['verifying', { status: 'verifying', update: withVersion }, { tone: 'checking', message: en('settings.update.status.installing', { version: 'Kiv 1.2.0' }), notes: true }],
    ['installed, restart', { status: 'installed', restartRequired: true, update: withVersion }, { tone: 'ok', message: 'Kiv 1.2.0 is installed. Restart Kiv to start using it.', notes: true }],
    ['installed, automatic', { status: 'installed', restartRequired: false, update: withVersion }, { tone: 'ok', message: en('settings.update.status.installedAutoRestart', { version: 'Kiv 1.2.0' }), notes: true }],
    ['error', { status: 'error', message: 'boom' }, { tone: 'error', message: en('settings.update.status.error'), detail: 'boom' }],
    ['error without message', { status: 'error' }, { tone: 'error', message: en('settings.update.status.error'), detail: en('settings.update.status.errorDetail') }],
    ['insufficient space', { status: 'error', message: space }, { tone: 'error', message: 'Not enough space on C:: 120 MiB available, 512 MiB required. Free up space and try again.', detail: space }],
  ])('%s', (_name, state, expected) => {
    const status = aboutStatus(state, true, undefined, en);
    expect(status.tone).toBe(expected.tone);
    expect(status.message).toBe(expected.message);
    expect(status.detail).toBe(expected.detail);
    expect(status.notesTitle !== undefined).toBe(expected.notes === true);
  });

  it('release checks off: idle with the configuration detail', () => {
    expect(aboutStatus({ status: 'available' }, false, 'config failed', en)).toEqual({
      tone: 'idle', message: en('settings.general.updateDisabled'), detail: 'config failed',
    });
  });

  it.each([
    [undefined, true],
    [{}, true],
    [{ features: { releaseCheck: 'no' } }, true],
    [{ features: { releaseCheck: false } }, false],
  ])('release check flag of %j is %s', (config, on) => {
    expect(releaseCheckEnabled(config)).toBe(on);
  });

  it.each([
    ['prefixed volume', space, { volume: 'C:', available: 120, required: 512 }],
    ['plain volume, nothing available', JSON.stringify({ code: 'WINDOWS_UPDATE_INSUFFICIENT_SPACE', volume: 'D:', availableMiB: 0, requiredMiB: 1 }), { volume: 'D:', available: 0, required: 1 }],
    ['required 0', JSON.stringify({ code: 'WINDOWS_UPDATE_INSUFFICIENT_SPACE', volume: 'C:', availableMiB: 1, requiredMiB: 0 }), undefined],
    ['fractional', JSON.stringify({ code: 'WINDOWS_UPDATE_INSUFFICIENT_SPACE', volume: 'C:', availableMiB: 1.5, requiredMiB: 2 }), undefined],
    ['negative', JSON.stringify({ code: 'WINDOWS_UPDATE_INSUFFICIENT_SPACE', volume: 'C:', availableMiB: -1, requiredMiB: 2 }), undefined],
    ['text numbers', JSON.stringify({ code: 'WINDOWS_UPDATE_INSUFFICIENT_SPACE', volume: 'C:', availableMiB: '1', requiredMiB: 2 }), undefined],
    ['blank volume', JSON.stringify({ code: 'WINDOWS_UPDATE_INSUFFICIENT_SPACE', volume: ' ', availableMiB: 1, requiredMiB: 2 }), undefined],
    ['other code', JSON.stringify({ code: 'OTHER', volume: 'C:', availableMiB: 1, requiredMiB: 2 }), undefined],
    ['not JSON', 'disk full', undefined],
  ])('insufficient-space record: %s', (_name, message, record) => {
    expect(parseInsufficientSpace(message)).toEqual(record);
  });
});

describe('update button', () => {
  it.each<[string, UpdateStatus, string, string, boolean]>([
    ['idle', { status: 'idle' }, 'check', 'settings.update.check', false],
    ['checking', { status: 'checking', update: { updateAvailable: true } }, 'check', 'settings.update.check', true],
    ['available', { status: 'available', update: { updateAvailable: true } }, 'install', 'settings.general.downloadInstall', false],
    ['downloading', { status: 'downloading', update: { updateAvailable: true } }, 'install', 'settings.general.downloadInstall', true],
    ['waiting', { status: 'waiting_for_idle', update: { updateAvailable: true } }, 'install', 'settings.general.downloadInstall', true],
    ['installed, restart', { status: 'installed', restartRequired: true }, 'restart', 'settings.update.restart', false],
    ['installed, automatic', { status: 'installed', restartRequired: false }, 'check', 'settings.update.check', true],
    ['error needing a restart', { status: 'error', restartRequired: true }, 'restart', 'settings.update.restart', false],
    ['latest', { status: 'latest', update: { updateAvailable: false } }, 'check', 'settings.update.check', false],
  ])('%s', (_name, state, action, labelKey, disabled) => {
    expect(updateButton(state)).toEqual({ action, labelKey, disabled });
  });
});

describe('size texts and key caps', () => {
  it.each([
    [0, '0 B'], [-5, '0 B'], [NaN, '0 B'], ['12', '0 B'], [1, '1 B'], [1023, '1023 B'],
    [1024, '1.0 KB'], [1536, '1.5 KB'], [20480, '20 KB'], [10 * 1024 * 1024, '10 MB'],
    [3.5 * 1024 ** 3, '3.5 GB'], [2048 * 1024 ** 3, '2048 GB'],
  ])('%s bytes read %s', (bytes, text) => {
    expect(formatCacheSize(bytes)).toBe(text);
  });

  it.each([
    ['CommandOrControl+Shift+Space', false, ['Ctrl', 'Shift', 'Space']],
    ['CommandOrControl+Shift+Space', true, ['⌘', '⇧', 'Space']],
    ['Cmd+Alt+k', true, ['⌘', '⌥', 'K']],
    ['super+ctrl+option+ F1 ', false, ['Win', 'Ctrl', 'Alt', 'F1']],
    ['control+meta', true, ['⌃', '⌘']],
    [' + ', false, []],
  ])('%s (mac %s)', (accelerator, mac, caps) => {
    expect(shortcutKeyCaps(accelerator, mac)).toEqual(caps);
  });

  it('macOS is recognised by platform or user agent, and a page without navigator counts as macOS', () => {
    expect(isMacPlatform({ platform: 'MacIntel' })).toBe(true);
    expect(isMacPlatform({ platform: '', userAgent: 'Mozilla (Macintosh)' })).toBe(true);
    expect(isMacPlatform({ platform: 'Win32', userAgent: 'Windows NT' })).toBe(false);
    expect(isMacPlatform(undefined)).toBe(true);
  });

  it.each([
    ['linux', { platform: 'MacIntel' }, false, 'Ctrl'],
    ['windows', undefined, false, 'Ctrl'],
    ['darwin', { platform: 'Linux x86_64' }, true, '⌘'],
    ['macos', undefined, true, '⌘'],
    [undefined, { platform: 'Linux x86_64', userAgent: 'X11; Linux' }, false, 'Ctrl'],
    [undefined, { platform: 'MacIntel' }, true, '⌘'],
    [' ', undefined, false, 'Ctrl'],
  ])('the host platform %j with the web view %j shows Mac keys %s', (host, nav, mac, command) => {
    expect(usesMacKeys(host, nav)).toBe(mac);
    expect(commandKeyCap(usesMacKeys(host, nav))).toBe(command);
  });
});
