// The limits of a harness turn, the failures it reports and the fixed answers it gives
// the agent when the page cannot serve a call.
import { CRAFT_UNAVAILABLE_TEXT, MEMORY_NOT_SAVED_TEXT } from '../texts/contractTexts';

export const HARNESS_READY_LIMIT_MS = 30_000;
export const INACTIVITY_LIMIT_MS = 90_000;
export const INACTIVITY_LIMIT_AFTER_TOOL_MS = 150_000;
export const TURN_CONTEXT_LIMIT_MS = 2000;

export const HARNESS_STARTUP_TIMED_OUT = 'Harness startup timed out';
export const TURN_ALREADY_ACTIVE = 'A turn is already active in this session';
export const SESSION_CHANGED_DURING_RUN = 'Kiv session changed during run';
export const HARNESS_TOOL_CALLBACK_FAILED = 'Harness tool callback failed';
export const SDK_SIDECAR_FAILED = 'SDK sidecar failed';
export const CRAFT_UNAVAILABLE = { ok: true, data: { rules: [], unavailable: true, text: CRAFT_UNAVAILABLE_TEXT } };
export const MEMORY_NOT_SAVED = { ok: false, error: { message: MEMORY_NOT_SAVED_TEXT } };
export const TOOL_DISPATCH_FAILED = { ok: false, error: { code: 'UNKNOWN_TOOL', message: 'Tool dispatch failed' } };
export const TURN_CONTEXT_UNAVAILABLE_ANSWER = { ok: false, error: { code: 'TURN_CONTEXT_UNAVAILABLE' } };

export const inactivityMessage = (limitMs: number) =>
  `No SDK activity for ${limitMs / 1000} seconds. Retry to resume; read the current project state before repeating edits.`;

// Read-only checks the harness may ask for after a turn.
export const DELIVERY_CHECK_TOOLS = new Set(['get_project', 'get_comp', 'get_layer', 'get_project_info', 'get_comp_tree', 'get_layer_property_tree', 'proof_comp']);
