// Work the live page finishes before its window closes (pending saves, open sessions).
// Parts of the page add their task; the close handler waits for all of them.

type CloseTask = () => Promise<void> | void;

const tasks = new Set<CloseTask>();

export function addCloseTask(task: CloseTask): () => void {
  tasks.add(task);
  return () => tasks.delete(task);
}

// Runs every task; one failing does not keep the others from finishing.
export async function runCloseTasks(): Promise<void> {
  const results = await Promise.allSettled([...tasks].map(async (task) => task()));
  for (const result of results) {
    if (result.status === 'rejected') console.warn('Kiv: a task before closing failed', result.reason);
  }
}
