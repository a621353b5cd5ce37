// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { installStorage, memoryStorage } from '../base/storage';
import { removeTransport } from '../testing/fakeTransport';
import { installFakeNativeSession, type FakeNativeSession } from '../testing/fakeNativeSession';
import { authStore, resetAuthStore } from '../stores/auth';
import { defaultSettings } from '../stores/settings';
import { resetLanguageStore } from '../texts/languageStore';
import { translate } from '../texts/translate';
import { SettingsDialog } from './SettingsDialog';

const en = (key: string) => translate('en', key);
// jsdom opens no modal dialog, so its content is outside the accessibility tree: queried by
// its classes.
const nicknameValue = () => (document.querySelector('.kiv-settings-profile-header ~ * input.kiv-settings-text-field') as HTMLInputElement | null)?.value;
const tabButton = (label: string) => [...document.querySelectorAll('.kiv-settings-tab')].find((button) => button.textContent?.includes(label)) as Element;
let fake: FakeNativeSession;

beforeEach(async () => {
  installStorage(memoryStorage({ 'kiv.desktop.language.v1': 'en' }));
  resetLanguageStore();
  resetAuthStore();
  fake = installFakeNativeSession({
    generation: 1,
    session: { accessToken: 'access-a', refreshToken: 'refresh-a', user: { id: 'user-1', email: 'ada@example.com' } },
  });
  fake.commands.set('backend_get_profile', () => ({ id: 'user-1', email: 'ada@example.com', nickname: 'Ada' }));
  await authStore().ensureInitialised();
  // The sign-in's own profile read, before the dialog opens.
  await vi.waitFor(() => expect(authStore().currentUser()?.displayName).toBe('Ada'));
});
afterEach(() => {
  cleanup();
  removeTransport();
  resetAuthStore();
  installStorage(undefined);
});

const dialog = (initialTab: 'user' | 'general') => (
  <SettingsDialog
    open
    initialTab={initialTab}
    settings={defaultSettings()}
    runtimeStatus={{ aeConnection: 'connected', label: 'Connected' }}
    onClose={() => {}}
    updateSettings={() => {}}
  />
);

describe('the settings dialog and its Account tab', () => {
  it('read the profile once when the dialog opens on the tab, and again on entering the tab later', async () => {
    const before = fake.callsOf('backend_get_profile').length;
    const reads = () => fake.callsOf('backend_get_profile').length - before;
    render(dialog('user'));
    await vi.waitFor(() => expect(nicknameValue()).toBe('Ada'));
    expect(reads()).toBe(1);

    await act(async () => fireEvent.click(tabButton(en('settings.tab.general'))));
    await act(async () => fireEvent.click(document.querySelector('.kiv-settings-account') as Element));
    await vi.waitFor(() => expect(reads()).toBe(2));
    await vi.waitFor(() => expect(nicknameValue()).toBe('Ada'));
  });

  it('shows a failed read in the tab, whose retry reads again', async () => {
    fake.commands.set('backend_get_profile', () => {
      throw new Error('profile down');
    });
    const before = fake.callsOf('backend_get_profile').length;
    render(dialog('user'));
    const failure = await screen.findByText(en('settings.profile.loadFailed'), {}, { timeout: 5000 });
    expect(fake.callsOf('backend_get_profile').length - before).toBe(1);
    fake.commands.set('backend_get_profile', () => ({ id: 'user-1', nickname: 'Mia' }));
    const retry = failure.closest('[role="alert"]')?.querySelector('button') as Element;
    await act(async () => fireEvent.click(retry));
    await vi.waitFor(() => expect(nicknameValue()).toBe('Mia'));
    expect(fake.callsOf('backend_get_profile').length - before).toBe(2);
  });
});
