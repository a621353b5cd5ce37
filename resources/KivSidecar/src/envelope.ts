// Kiv-Server failures in the one envelope the page reads (a JSON object with `marker`
// "kiv_backend_command_error_v1"), and the "error" event payload built from it.
import { isObject, member, type Json, type JsonObject } from "./json.js";

export const ENVELOPE_MARKER = "kiv_backend_command_error_v1";

export interface Envelope extends JsonObject {
  code: string;
  marker: string;
  message: string;
  retryable: boolean;
  status: number | null;
}

export function backendError(code: string, message: string, status: number | null, retryable: boolean): Envelope {
  return { code, marker: ENVELOPE_MARKER, message, retryable, status };
}

const STATUS_CODES: Record<number, string> = {
  401: "unauthorized",
  402: "payment_required",
  403: "forbidden",
  404: "not_found",
  408: "request_timeout",
  409: "conflict",
  413: "payload_too_large",
  429: "rate_limited",
};
const RETRYABLE_STATUSES = new Set([408, 425, 429, 500, 502, 503, 504]);
const SERVER_CODE = /^[A-Za-z0-9._-]{1,80}$/;

function serverCode(body: Json | undefined): string | undefined {
  if (body === undefined) return undefined;
  const errorMember = member(body, "error");
  const nested = isObject(errorMember) && "code" in errorMember ? errorMember.code : undefined;
  const candidate = isObject(errorMember) && "code" in errorMember ? nested : member(body, "code");
  if (typeof candidate !== "string") return undefined;
  const trimmed = candidate.trim();
  return SERVER_CODE.test(trimmed) ? trimmed : undefined;
}

// The envelope of a reply whose status lies outside 200 to 299.
export function httpError(status: number, bodyText: string): Envelope {
  let body: Json | undefined;
  try {
    body = JSON.parse(bodyText) as Json;
  } catch {
    body = undefined;
  }
  const fromStatus = STATUS_CODES[status] ?? (status >= 500 && status <= 599 ? "server_error" : "http_error");
  const code = serverCode(body) ?? fromStatus;
  const envelope = backendError(code, `Kiv-Server backend returned ${status} (${code}).`, status, RETRYABLE_STATUSES.has(status));
  const details = member(member(body, "error"), "details");
  const copied: JsonObject = {};
  for (const key of ["balance", "minimumRequired"]) {
    const value = member(details, key);
    if (typeof value === "number") copied[key] = value;
  }
  if (Object.keys(copied).length > 0) envelope.details = copied;
  return envelope;
}

export const streamErrors = {
  authRequired: () =>
    backendError("auth_required", "Kiv login is required before calling Kiv-Server product APIs.", 401, false),
  cancelled: () => backendError("stream_cancelled", "Kiv-Server response stream was cancelled.", null, false),
  openTimeout: () =>
    backendError("stream_open_timeout", "Kiv-Server response stream did not open before its deadline.", null, true),
  idleTimeout: () =>
    backendError("stream_idle_timeout", "Kiv-Server response stream exceeded its idle deadline.", null, true),
  failed: () => backendError("stream_failed", "Kiv-Server response stream failed.", null, true),
  network: () => backendError("network_error", "Kiv-Server request failed because of a network error.", null, true),
  invalid: () => backendError("invalid_response", "Kiv-Server returned an invalid event-stream response.", null, false),
};

// The payload of an "error" event for a failed model call.
export function errorPayload(envelope: Envelope): JsonObject {
  return {
    code: envelope.code,
    message: envelope.message,
    classification: envelope.retryable ? "recoverable" : "fatal",
    backendError: envelope,
  };
}
