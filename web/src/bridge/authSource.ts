// What the page needs of the sign-in session before the sign-in store exists: the tokens,
// the user id and the refresh. The sign-in store installs itself as the source.

export interface BackendCommandConfig {
  baseUrl: string;
  authorizationToken?: string;
  refreshToken?: string;
  installationId: string;
  modelId: string;
  imageReuseEnabled?: boolean;
  billingTurnId?: string;
}

export interface AuthSource {
  accessToken(): string | undefined;
  refreshToken(): string | undefined;
  userId(): string | undefined;
  refreshSession(config: BackendCommandConfig): Promise<unknown>;
}

// Nobody is signed in until a source says otherwise.
const signedOut: AuthSource = {
  accessToken: () => undefined,
  refreshToken: () => undefined,
  userId: () => undefined,
  refreshSession: () => Promise.reject(new Error('Kiv login is required before refreshing the session.')),
};

let source: AuthSource = signedOut;

export function authSource(): AuthSource {
  return source;
}

export function installAuthSource(next: AuthSource | null): void {
  source = next ?? signedOut;
}
