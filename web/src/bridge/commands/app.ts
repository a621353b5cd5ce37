// The application's own commands (windows, updates, locale, logs, account files) and the
// shell's operations: what each takes and what the page keeps of its answer.
import type { Decoders } from '../commandTypes';
import { asIs, ignored, type Json } from '../decode';

const flag = (value: unknown): boolean => value === true;
const folderOrNull = (value: unknown): string | null => (typeof value === 'string' ? value : null);
const localeOrNull = (value: unknown): string | null => (typeof value === 'string' ? value : null);

type WindowOp = { args: undefined; answer: void };

export type AppCommands = {
  show_quick_kiv: { args: undefined; answer: unknown };
  show_main_window: { args: undefined; answer: unknown };
  check_kiv_update: { args: undefined; answer: unknown };
  install_kiv_update: { args: undefined; answer: unknown };
  restart_kiv_after_update: { args: undefined; answer: unknown };
  set_ui_locale: { args: { locale: string }; answer: string | null };
  open_external_url: { args: { url: string }; answer: unknown };
  renderer_log_error: { args: { line: string }; answer: unknown };
  read_account_memory: { args: { accountId: string; name: string }; answer: unknown };
  write_account_memory: { args: Json; answer: unknown };
  write_user_profile: { args: Json; answer: unknown };
  'plugin:window|start_dragging': WindowOp;
  'plugin:window|close': WindowOp;
  'plugin:window|destroy': WindowOp;
  'plugin:window|minimize': WindowOp;
  'plugin:window|maximize': WindowOp;
  'plugin:window|unmaximize': WindowOp;
  'plugin:window|hide': WindowOp;
  'plugin:window|is_maximized': { args: undefined; answer: boolean };
  'plugin:opener|open_url': { args: { url: string; with?: string }; answer: void };
  'plugin:opener|reveal_item_in_dir': { args: { paths: string[] }; answer: void };
  'plugin:dialog|open': { args: { options: { directory: boolean; multiple: boolean; title: string } }; answer: string | null };
  'plugin:global-shortcut|register': { args: { shortcuts: string[]; handler: number }; answer: void };
  'plugin:global-shortcut|unregister': { args: { shortcuts: string[] }; answer: void };
  'plugin:global-shortcut|is_registered': { args: { shortcut: string }; answer: boolean };
};

export const appDecoders: Decoders<AppCommands> = {
  show_quick_kiv: asIs,
  show_main_window: asIs,
  check_kiv_update: asIs,
  install_kiv_update: asIs,
  restart_kiv_after_update: asIs,
  set_ui_locale: localeOrNull,
  open_external_url: asIs,
  renderer_log_error: asIs,
  read_account_memory: asIs,
  write_account_memory: asIs,
  write_user_profile: asIs,
  'plugin:window|start_dragging': ignored,
  'plugin:window|close': ignored,
  'plugin:window|destroy': ignored,
  'plugin:window|minimize': ignored,
  'plugin:window|maximize': ignored,
  'plugin:window|unmaximize': ignored,
  'plugin:window|hide': ignored,
  'plugin:window|is_maximized': flag,
  'plugin:opener|open_url': ignored,
  'plugin:opener|reveal_item_in_dir': ignored,
  'plugin:dialog|open': folderOrNull,
  'plugin:global-shortcut|register': ignored,
  'plugin:global-shortcut|unregister': ignored,
  'plugin:global-shortcut|is_registered': flag,
};
