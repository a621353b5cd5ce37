// The readable title generated from a tool name: without a leading "ae_" or "ae-", runs of
// "_" and "-" as one blank, every word capitalised.
export function toolTitle(name: string, emptyTitle: string): string {
  const words = name.replace(/^ae[_-]/i, '').split(/[_-]+/).filter((word) => word !== '');
  if (words.length === 0) return emptyTitle;
  return words.map((word) => word.charAt(0).toUpperCase() + word.slice(1)).join(' ');
}
