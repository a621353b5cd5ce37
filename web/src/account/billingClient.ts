// The page's billing client: balance and ledger, packages and orders, each call built with
// the current settings and session, and renewed once when the backend refuses the session.
import { callBackendCommand, hasDesktopHost } from '../bridge/bridge';
import { openExternal } from '../bridge/openExternal';
import type { BackendCommandConfig } from '../bridge/authSource';
import { buildBackendConfig } from '../stores/backendConfig';
import { retryWithNewSession } from '../stores/sessionRetry';
import { isObject } from '../stores/values';
import { workspaceStore } from '../contracts/workspaceStore';

export const BILLING_REQUIRES_DESKTOP = 'Billing requires the Kiv desktop app.';

export class BillingDesktopRequiredError extends Error {
  readonly kind = 'desktop_required';
  constructor() {
    super(BILLING_REQUIRES_DESKTOP);
    this.name = 'BillingDesktopRequiredError';
  }
}

function billingConfig(): BackendCommandConfig {
  const config = buildBackendConfig(workspaceStore().getState().settings);
  delete config.imageReuseEnabled;
  return config;
}

function callBilling<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  return retryWithNewSession(billingConfig, async (config) => {
    if (!hasDesktopHost()) throw new BillingDesktopRequiredError();
    const reply = await callBackendCommand<T>(cmd, { config, ...args });
    if (reply === undefined || reply === null) throw new BillingDesktopRequiredError();
    return reply;
  });
}

export interface CreditsRequest {
  limit?: number;
  cursor?: string;
}

function orderOf(reply: unknown): Record<string, unknown> {
  return isObject(reply) && isObject(reply.order) ? reply.order : {};
}

export const billingClient = {
  getPackages: () => callBilling<unknown>('backend_get_billing_packages', {}),
  createOrder: async (request: Record<string, unknown>) => orderOf(await callBilling('backend_create_billing_order', { request })),
  getOrder: async (orderId: string) => orderOf(await callBilling('backend_get_billing_order', { orderId })),
  listOrders: async (limit = 20): Promise<unknown[]> => {
    const reply = await callBilling<unknown>('backend_list_billing_orders', { request: { limit } });
    return isObject(reply) && Array.isArray(reply.orders) ? reply.orders : [];
  },
  getCredits: (request: CreditsRequest = {}) => callBilling<unknown>('backend_get_credits', { request }),
  openPayUrl: (url: string) => openExternal(url),
};
