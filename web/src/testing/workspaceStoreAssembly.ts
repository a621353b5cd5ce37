// Every Vitest file gets the workspace store the page assembles. The assembly loads once the
// test file's own modules, and the mocks it declares, are in place, so its slices see them.
import { beforeAll } from 'vitest';
import { installWorkspaceStoreAssembly } from '../contracts/workspaceStore';

beforeAll(async () => {
  const { createWorkspaceStore } = await import('../workspace/assembleWorkspaceStore');
  installWorkspaceStoreAssembly(createWorkspaceStore);
});
