// The bridge folder and the runtime-bridge.json record through which the After Effects
// panel finds this runtime: port, a per-start secret token and the process id.
import fs from 'node:fs';
import path from 'node:path';

export const BRIDGE_PROTOCOL = 'kiv-bridge/1';
export const BRIDGE_FILE_NAME = 'runtime-bridge.json';

const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');

// KIV_AE_BRIDGE_DIR, else <APPDATA>/Kiv/Dorvane_Bridge, else the profile's
// AppData/Roaming in its place: the same folder the desktop mirrors the Dock into.
export const bridgeDir = (env = process.env) => {
  const explicit = trimmed(env.KIV_AE_BRIDGE_DIR);
  if (explicit) return explicit;
  const appData = trimmed(env.APPDATA);
  const base = appData || path.join(env.USERPROFILE || env.HOME || '.', 'AppData/Roaming');
  return path.join(base, 'Kiv/Dorvane_Bridge');
};

// Written to a private temporary file and renamed, so a reader never sees half a record.
export const writeBridgeRecord = (dir, record) => {
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  fs.chmodSync(dir, 0o700);
  const target = path.join(dir, BRIDGE_FILE_NAME);
  const temporary = path.join(dir, `.${BRIDGE_FILE_NAME}.${process.pid}.tmp`);
  const fd = fs.openSync(temporary, 'w', 0o600);
  try {
    fs.writeFileSync(fd, JSON.stringify(record));
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(temporary, target);
  return target;
};

// Removes the record only while it is still ours: a newer runtime may have replaced it.
export const removeBridgeRecord = (dir, token) => {
  const target = path.join(dir, BRIDGE_FILE_NAME);
  try {
    const current = JSON.parse(fs.readFileSync(target, 'utf8'));
    if (current.token === token) fs.unlinkSync(target);
  } catch {
    // Already gone or unreadable: nothing of ours to remove.
  }
};
