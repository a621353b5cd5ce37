// The commands of the sign-in session, the account and the Kiv server's other services:
// what each takes and what the page keeps of its answer. Sessions, profiles, readiness and
// server records pass to the readers of the areas that show them.
import type { BackendCommandConfig } from '../authSource';
import type { Decoders } from '../commandTypes';
import { asIs, isJson, safeInteger, type Json } from '../decode';

type Config = { config: BackendCommandConfig };
type ServerCall = Config & Json;
type ServerCommand = { args: ServerCall; answer: unknown };

// What the core answers of the native session store: whether the change was made, the
// store's generation, and the stored session or the refresh token it cleared.
export interface NativeSessionAnswer {
  ok: boolean;
  generation?: number;
  session?: Json;
  refreshToken?: string;
}

function decodeNativeSession(value: unknown): NativeSessionAnswer {
  if (!isJson(value)) return { ok: false };
  const answer: NativeSessionAnswer = { ok: value.ok === true };
  const generation = safeInteger(value.nativeSessionGeneration);
  if (generation !== undefined) answer.generation = generation;
  if (isJson(value.session)) answer.session = value.session;
  if (typeof value.refreshToken === 'string' && value.refreshToken !== '') answer.refreshToken = value.refreshToken;
  return answer;
}

// The After Effects panel's install state; members the page does not read stay as they came.
// Members of the wrong kind are left out.
export interface PanelExtensionStatus {
  installed?: boolean;
  installedHealthy?: boolean;
  installedVersion?: string;
  bundledVersion?: string;
  [other: string]: unknown;
}

const PANEL_FIELDS = { installed: 'boolean', installedHealthy: 'boolean', installedVersion: 'string', bundledVersion: 'string' } as const;

function panelStatus(value: unknown): PanelExtensionStatus | undefined {
  if (!isJson(value)) return undefined;
  const status: PanelExtensionStatus = { ...value };
  for (const [key, kind] of Object.entries(PANEL_FIELDS)) if (key in status && typeof status[key] !== kind) delete status[key];
  return status;
}

// A billing order's record, empty when the answer holds none; nothing when the core
// answered nothing (no server was reached).
const answered = (value: unknown) => value !== undefined && value !== null;
const billingOrder = (value: unknown): Json | undefined =>
  answered(value) ? (isJson(value) && isJson(value.order) ? value.order : {}) : undefined;
const billingOrders = (value: unknown): unknown[] | undefined =>
  answered(value) ? (isJson(value) && Array.isArray(value.orders) ? value.orders : []) : undefined;

export type AccountCommands = {
  load_kiv_session: { args: undefined; answer: NativeSessionAnswer };
  save_kiv_session: { args: { request: Json }; answer: NativeSessionAnswer };
  clear_kiv_session: { args: { expectedNativeSessionGeneration: number; forLogout: boolean }; answer: NativeSessionAnswer };
  backend_auth_email_login: ServerCommand;
  backend_auth_session_refresh: ServerCommand;
  backend_auth_logout: ServerCommand;
  backend_get_profile: ServerCommand;
  backend_patch_profile: ServerCommand;
  backend_upload_profile_avatar: ServerCommand;
  backend_get_ready: ServerCommand;
  backend_get_models: ServerCommand;
  backend_get_app_config: ServerCommand;
  backend_register_installation: ServerCommand;
  backend_post_app_config_state: ServerCommand;
  backend_responses_smoke: ServerCommand;
  backend_submit_feedback: ServerCommand;
  backend_desktop_brelo_start: ServerCommand;
  backend_desktop_brelo_session: ServerCommand;
  backend_desktop_brelo_exchange: ServerCommand;
  backend_get_credits: ServerCommand;
  backend_get_billing_packages: ServerCommand;
  backend_create_billing_order: { args: ServerCall; answer: Json | undefined };
  backend_get_billing_order: { args: ServerCall; answer: Json | undefined };
  backend_list_billing_orders: { args: ServerCall; answer: unknown[] | undefined };
  backend_register_session_turn: ServerCommand;
  backend_list_conversations: ServerCommand;
  backend_patch_conversation: ServerCommand;
  backend_list_conversation_responses: ServerCommand;
  backend_get_response: ServerCommand;
  backend_memory_request: ServerCommand;
  backend_reject_image_reuse: { args: Json; answer: unknown };
  sync_craft_candidates: ServerCommand;
  get_ae_cep_extension_status: { args: undefined; answer: PanelExtensionStatus | undefined };
  install_ae_cep_extension: { args: undefined; answer: PanelExtensionStatus | undefined };
  uninstall_ae_cep_extension: { args: undefined; answer: PanelExtensionStatus | undefined };
};

export const accountDecoders: Decoders<AccountCommands> = {
  load_kiv_session: decodeNativeSession,
  save_kiv_session: decodeNativeSession,
  clear_kiv_session: decodeNativeSession,
  backend_auth_email_login: asIs,
  backend_auth_session_refresh: asIs,
  backend_auth_logout: asIs,
  backend_get_profile: asIs,
  backend_patch_profile: asIs,
  backend_upload_profile_avatar: asIs,
  backend_get_ready: asIs,
  backend_get_models: asIs,
  backend_get_app_config: asIs,
  backend_register_installation: asIs,
  backend_post_app_config_state: asIs,
  backend_responses_smoke: asIs,
  backend_submit_feedback: asIs,
  backend_desktop_brelo_start: asIs,
  backend_desktop_brelo_session: asIs,
  backend_desktop_brelo_exchange: asIs,
  backend_get_credits: asIs,
  backend_get_billing_packages: asIs,
  backend_create_billing_order: billingOrder,
  backend_get_billing_order: billingOrder,
  backend_list_billing_orders: billingOrders,
  backend_register_session_turn: asIs,
  backend_list_conversations: asIs,
  backend_patch_conversation: asIs,
  backend_list_conversation_responses: asIs,
  backend_get_response: asIs,
  backend_memory_request: asIs,
  backend_reject_image_reuse: asIs,
  sync_craft_candidates: asIs,
  get_ae_cep_extension_status: panelStatus,
  install_ae_cep_extension: panelStatus,
  uninstall_ae_cep_extension: panelStatus,
};
