// The account the page's conversations belong to, from the signed-in user.
import { authSource } from '../bridge/authSource';
import { authStore } from '../stores/auth';

export interface PageAccount {
  kivUserId: string;
  email?: string;
}

export interface AccountScope {
  // The store's account argument: null when no user id is known.
  account: PageAccount | null;
  // The trimmed user id, or the empty text.
  key: string;
  accessToken?: string;
  // Signed in, but the user id is not known yet.
  inTransition: boolean;
}

let override: (() => AccountScope) | null = null;

// Tests name the signed-in account directly.
export function installAccountScope(read: (() => AccountScope) | null): void {
  override = read;
}

export function accountScopeFor(userId: string | undefined, accessToken: string | undefined, email?: string): AccountScope {
  const id = userId?.trim() ?? '';
  if (!id) return { account: null, key: '', accessToken, inTransition: accessToken !== undefined };
  const account: PageAccount = { kivUserId: userId! };
  if (email) account.email = email;
  return { account, key: id, accessToken, inTransition: false };
}

export function currentAccountScope(): AccountScope {
  if (override) return override();
  const user = authStore().currentUser();
  return accountScopeFor(user?.id, authSource().accessToken(), user?.email ?? undefined);
}
