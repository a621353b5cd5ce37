// The variables that give a Kiv program a home of its own below `home` (the folders made),
// so that nothing it keeps mixes with the user's own data, and a session bus that points
// nowhere, so that no real keyring is reached.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

export function ownHomeEnv(home) {
  const env = {
    HOME: home,
    USERPROFILE: home,
    APPDATA: join(home, 'AppData/Roaming'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_STATE_HOME: join(home, '.local/state'),
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/kiv-bus',
  };
  for (const key of ['HOME', 'APPDATA', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) {
    mkdirSync(env[key], { recursive: true });
  }
  return env;
}
