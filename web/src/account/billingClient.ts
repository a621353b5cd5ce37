// The page's billing client: balance and ledger, packages and orders, each call built with
// the current settings and session, and renewed once when the backend refuses the session.
import { hasDesktopHost } from '../bridge/bridge';
import { command, type CommandAnswer } from '../bridge/command';
import { openExternal } from '../bridge/openExternal';
import type { BackendCommandConfig } from '../bridge/authSource';
import { buildBackendConfig } from '../stores/backendConfig';
import { retryWithNewSession } from '../stores/sessionRetry';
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

type BillingCommand =
  | 'backend_get_billing_packages'
  | 'backend_create_billing_order'
  | 'backend_get_billing_order'
  | 'backend_list_billing_orders'
  | 'backend_get_credits';

// The core answers nothing when no server is reached: billing then needs the desktop app.
function callBilling<Name extends BillingCommand>(cmd: Name, args: Record<string, unknown>): Promise<NonNullable<CommandAnswer<Name>>> {
  return retryWithNewSession(billingConfig, async (config) => {
    if (!hasDesktopHost()) throw new BillingDesktopRequiredError();
    const reply = await command(cmd, { config, ...args });
    if (reply === undefined || reply === null) throw new BillingDesktopRequiredError();
    return reply;
  });
}

export interface CreditsRequest {
  limit?: number;
  cursor?: string;
}

export const billingClient = {
  getPackages: () => callBilling('backend_get_billing_packages', {}),
  createOrder: (request: Record<string, unknown>) => callBilling('backend_create_billing_order', { request }),
  getOrder: (orderId: string) => callBilling('backend_get_billing_order', { orderId }),
  listOrders: (limit = 20): Promise<unknown[]> => callBilling('backend_list_billing_orders', { request: { limit } }),
  getCredits: (request: CreditsRequest = {}) => callBilling('backend_get_credits', { request }),
  openPayUrl: (url: string) => openExternal(url),
};
