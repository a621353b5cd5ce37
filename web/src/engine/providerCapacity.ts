// A provider-capacity failure: the model provider has no capacity or credit left, which the
// user cannot fix by retrying at once.
import { t } from '../texts/t';

export const PROVIDER_CAPACITY_CODE = 'PROVIDER_CAPACITY_EXHAUSTED';
const CAPACITY_CODES = new Set(['provider_capacity_exhausted', 'credit_balance_exhausted', 'insufficient_quota']);

export function isProviderCapacityFailure(code: unknown, status: unknown): boolean {
  if (typeof code === 'string' && CAPACITY_CODES.has(code.trim().toLowerCase())) return true;
  return status === 503;
}

export function providerCapacityFailure(): { code: string; title: string; message: string } {
  return {
    code: PROVIDER_CAPACITY_CODE,
    title: t('errors.provider.capacity.title'),
    message: t('errors.provider.capacity.message'),
  };
}
