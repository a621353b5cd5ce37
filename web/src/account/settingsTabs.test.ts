import { describe, expect, it } from 'vitest';
import { translate } from '../texts/translate';
import { accountButtonLabel, balanceValue, profileBalance, shownTab } from './settingsTabs';

const en = (key: string) => translate('en', key);
const user = { id: 'u', email: 'mia@example.com', displayName: 'Mia Chen', avatarUrl: null, status: null };

describe('settings tabs', () => {
  it.each([
    ['general', true, 'general'],
    ['usage', true, 'usage'],
    ['usage', false, 'user'],
    ['models', true, 'user'],
    ['ae', false, 'ae'],
  ])('%s (signed in %s) shows %s', (selected, signedIn, shown) => {
    expect(shownTab(selected, signedIn)).toBe(shown);
  });

  it.each([
    ['nickname wins', { nickname: 'Mimi', displayName: 'Mia', email: 'mia@example.com' }, { name: 'Mimi', email: 'mia@example.com' }],
    ['empty nickname falls to the display name', { nickname: ' ', displayName: 'Mia' }, { name: 'Mia', email: 'mia@example.com' }],
    ['e-mail equal to the name in another case is not repeated', { displayName: 'MIA@example.com ', email: 'mia@example.com' }, { name: 'MIA@example.com ' }],
    ['no profile: the user', undefined, { name: 'Mia Chen', email: 'mia@example.com' }],
  ])('account label: %s', (_name, profile, label) => {
    expect(accountButtonLabel(profile, user, true, en)).toEqual(label);
  });

  it('account label without any name, and signed out', () => {
    expect(accountButtonLabel({}, undefined, true, en)).toEqual({ name: en('settings.account.kivUser') });
    expect(accountButtonLabel({ nickname: 'Mia' }, user, false, en)).toEqual({ name: en('settings.account.signInEntry') });
  });

  it.each([
    [{ credits: { balance: 150 } }, 150],
    [{ creditAccount: { balance: '320.5' } }, 320.5],
    [{ credits: { balance: ' ' }, metadata: { credits: { balance: '12' } } }, 12],
    [{ metadata: { creditAccount: { balance: 7 } } }, 7],
    [{ credits: { balance: 'many' } }, undefined],
    [{ credits: { balance: Infinity } }, undefined],
    [null, undefined],
  ])('profile balance of %j is %s', (profile, balance) => {
    expect(profileBalance(profile)).toBe(balance);
  });

  it('balance values', () => {
    expect([balanceValue(5), balanceValue('5'), balanceValue(''), balanceValue('x'), balanceValue(NaN)]).toEqual([5, 5, undefined, undefined, undefined]);
  });
});
