// The Dock document: the account's panel buttons, stored as JSON in `dock.json` and on the
// backend. Every Dock text the page reads, merges or writes passes this check, and what is
// written is the normalised text: only the known members, in a fixed order.
import { isObject, type JsonObject } from '../../stores/values';

export const DOCK_TOO_LARGE = 'Dock exceeds 1 MiB';
export const INVALID_DOCK = 'Invalid Dock';
export const INVALID_DOCK_BUTTON = 'Invalid Dock button';
export const INVALID_DOCK_ICON = 'Invalid Dock icon';

export const DOCK_MAX_BYTES = 1024 * 1024;
export const DOCK_NAME_MAX_CODE_POINTS = 12;
export const DOCK_ICON_TEXT_MAX_CODE_POINTS = 2;
export const DOCK_ICON_SVG_MAX_BYTES = 4 * 1024;
export const DOCK_CODE_MAX_BYTES = 64 * 1024;

const EPOCH = '1970-01-01T00:00:00.000Z';

export type DockIcon = { type: 'text'; text: string } | { type: 'svg'; svg: string };

export interface DockButton {
  id: string;
  name: string;
  icon: DockIcon;
  action: { type: 'jsx' | 'expression'; code: string };
  createdAt: string;
  updatedAt: string;
}

export interface DockDocument {
  version: 1;
  updatedAt: string;
  buttons: DockButton[];
}

const encoder = new TextEncoder();

export function utf8Length(text: string): number {
  return encoder.encode(text).length;
}

function codePointCount(text: string): number {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
}

function isNonBlank(value: unknown): value is string {
  return typeof value === 'string' && value.trim() !== '';
}

// A time text: "YYYY-MM-DDT..." that parses as a date.
export function isDockTime(value: unknown): value is string {
  return typeof value === 'string' && /^\d{4}-\d{2}-\d{2}T/.test(value) && !Number.isNaN(Date.parse(value));
}

function fail(message: string): never {
  throw new Error(message);
}

function readIcon(value: JsonObject): DockIcon {
  if (value.type === 'text' && isNonBlank(value.text) && codePointCount(value.text) <= DOCK_ICON_TEXT_MAX_CODE_POINTS) {
    return { type: 'text', text: value.text };
  }
  if (value.type === 'svg' && isNonBlank(value.svg) && utf8Length(value.svg) <= DOCK_ICON_SVG_MAX_BYTES) {
    return { type: 'svg', svg: value.svg };
  }
  return fail(INVALID_DOCK_ICON);
}

function readButton(value: unknown, seen: Set<string>): DockButton {
  if (!isObject(value)) fail(INVALID_DOCK_BUTTON);
  const { id, name, icon, action, createdAt, updatedAt } = value;
  if (!isNonBlank(id) || seen.has(id)) fail(INVALID_DOCK_BUTTON);
  if (!isNonBlank(name) || codePointCount(name) > DOCK_NAME_MAX_CODE_POINTS) fail(INVALID_DOCK_BUTTON);
  if (!isDockTime(createdAt) || !isDockTime(updatedAt)) fail(INVALID_DOCK_BUTTON);
  if (!isObject(icon) || !isObject(action)) fail(INVALID_DOCK_BUTTON);
  if (action.type !== 'jsx' && action.type !== 'expression') fail(INVALID_DOCK_BUTTON);
  if (!isNonBlank(action.code) || utf8Length(action.code) > DOCK_CODE_MAX_BYTES) fail(INVALID_DOCK_BUTTON);
  const checkedIcon = readIcon(icon);
  seen.add(id);
  return { id, name, icon: checkedIcon, action: { type: action.type, code: action.code }, createdAt, updatedAt };
}

export function emptyDock(): DockDocument {
  return { version: 1, updatedAt: EPOCH, buttons: [] };
}

// Checks a parsed Dock value and returns the accepted document with only its known members.
export function readDockValue(value: unknown): DockDocument {
  if (isObject(value) && Object.keys(value).length === 0) return emptyDock();
  if (!isObject(value) || value.version !== 1 || !isDockTime(value.updatedAt) || !Array.isArray(value.buttons)) {
    fail(INVALID_DOCK);
  }
  const seen = new Set<string>();
  const buttons = value.buttons.map((button) => readButton(button, seen));
  return { version: 1, updatedAt: value.updatedAt, buttons };
}

// Checks a Dock text (size, JSON, shape) and returns the accepted document.
export function parseDockDocument(text: string): DockDocument {
  if (utf8Length(text) > DOCK_MAX_BYTES) fail(DOCK_TOO_LARGE);
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    fail(INVALID_DOCK);
  }
  return readDockValue(value);
}

// The JSON text of an accepted document; its members are already in the stored order.
export function dockText(document: DockDocument): string {
  return JSON.stringify(document);
}

export function normalizeDockText(text: string): string {
  return dockText(parseDockDocument(text));
}

export const EMPTY_DOCK_TEXT = dockText(emptyDock());
