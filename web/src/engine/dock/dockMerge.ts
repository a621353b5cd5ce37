// Merges two edited Docks against the one both started from, button by button: a button
// changed on this computer wins, a button deleted on either side stays deleted, new buttons
// of both sides are kept, and the newest `updatedAt` of the three becomes the result's.
import { dockText, parseDockDocument, type DockButton, type DockDocument } from './dockDocument';

function latestTime(documents: readonly DockDocument[]): string {
  let latest = documents[0].updatedAt;
  for (const document of documents.slice(1)) {
    if (Date.parse(document.updatedAt) > Date.parse(latest)) latest = document.updatedAt;
  }
  return latest;
}

function byId(document: DockDocument): Map<string, DockButton> {
  return new Map(document.buttons.map((button) => [button.id, button]));
}

function sameIds(left: DockDocument, right: DockDocument): boolean {
  return left.buttons.length === right.buttons.length && left.buttons.every((button, index) => button.id === right.buttons[index].id);
}

function takenButton(base?: DockButton, local?: DockButton, remote?: DockButton): DockButton | undefined {
  if (base && (!local || !remote)) return undefined;
  if (local && JSON.stringify(local) !== JSON.stringify(base)) return local;
  return remote ?? local;
}

// `base` null means the two sides share no earlier Dock. Returns the merged Dock text.
export function mergeDocks(base: string | null, local: string, remote: string): string {
  const b = parseDockDocument(base ?? '{}');
  const x = parseDockDocument(local);
  const y = parseDockDocument(remote);
  // When the local side did not add, remove or reorder buttons, the remote order leads.
  const walk = sameIds(x, b) ? [...y.buttons, ...x.buttons] : [...x.buttons, ...y.buttons];
  const [bs, xs, ys] = [byId(b), byId(x), byId(y)];
  const visited = new Set<string>();
  const buttons: DockButton[] = [];
  for (const { id } of walk) {
    if (visited.has(id)) continue;
    visited.add(id);
    const taken = takenButton(bs.get(id), xs.get(id), ys.get(id));
    if (taken) buttons.push(taken);
  }
  const merged: DockDocument = { version: 1, updatedAt: latestTime([b, x, y]), buttons };
  return dockText(parseDockDocument(dockText(merged)));
}
