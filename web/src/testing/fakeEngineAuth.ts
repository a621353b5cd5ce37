// A signed-in session for engine tests: fixed generations, tokens and user, each
// replaceable by the test.
import type { EngineAuth } from '../engine/liveSessions';

export const FAKE_GENERATIONS = { local: 3, native: 7 };

export function fakeEngineAuth(overrides: Partial<EngineAuth> = {}): EngineAuth {
  return {
    snapshotGenerations: () => FAKE_GENERATIONS,
    isSnapshotCurrent: (g) => g.local === FAKE_GENERATIONS.local && g.native === FAKE_GENERATIONS.native,
    accessToken: () => 'access-1',
    refreshToken: () => 'refresh-1',
    userId: () => 'user-1',
    refreshSession: async () => ({}),
    ...overrides,
  };
}
