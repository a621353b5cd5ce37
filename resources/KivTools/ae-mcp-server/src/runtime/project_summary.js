// The project facts the status tool repeats from the last project read.
const SUMMARY_KEYS = ['projectName', 'projectPath', 'projectDirectory', 'isSaved', 'isDirty', 'numItems', 'activeCompName'];

export const projectSummary = (data) => {
  if (data === null || typeof data !== 'object') return null;
  const summary = {};
  for (const key of SUMMARY_KEYS) summary[key] = data[key] ?? null;
  return summary;
};
