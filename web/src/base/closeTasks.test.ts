import { describe, expect, it } from 'vitest';
import { addCloseTask, runCloseTasks } from './closeTasks';

describe('tasks before closing', () => {
  it('waits for every task, even when one fails, and forgets removed ones', async () => {
    const done: string[] = [];
    const removeSlow = addCloseTask(() => new Promise<void>((resolve) => setTimeout(() => (done.push('slow'), resolve()), 5)));
    const removeFailing = addCloseTask(() => Promise.reject(new Error('save failed')));
    const removeGone = addCloseTask(() => void done.push('removed'));
    removeGone();
    await runCloseTasks();
    expect(done).toEqual(['slow']);
    removeSlow();
    removeFailing();
  });
});
