// The sidebar's low-balance pill: the balance read at once, every 300 s and whenever the
// Credits change; shown while it is below the account's threshold.
import { useEffect, useRef, useState } from 'react';
import { overlayStore } from '../stores/overlayStore';
import { useLanguage } from '../texts/languageStore';
import { isObject } from '../stores/values';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { balanceValue } from './settingsTabs';
import { DEFAULT_LOW_BALANCE_THRESHOLD } from './usageRules';
import { billingClient } from './billingClient';
import { onCreditsChanged } from '../engine/creditsAnnouncement';

export const NUDGE_REFRESH_MS = 300_000;

export function LowBalanceNudge() {
  const t = useT();
  const locale = useLanguage((state) => state.locale);
  const [reading, setReading] = useState<{ balance?: number; threshold: number }>({ threshold: DEFAULT_LOW_BALANCE_THRESHOLD });
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    const read = () => {
      billingClient
        .getCredits({ limit: 1 })
        .then((reply) => {
          if (!alive.current) return;
          const account = isObject(reply) && isObject(reply.account) ? reply.account : {};
          const threshold = typeof account.lowBalanceThreshold === 'number' && Number.isFinite(account.lowBalanceThreshold) ? account.lowBalanceThreshold : DEFAULT_LOW_BALANCE_THRESHOLD;
          setReading({ balance: balanceValue(account.balance), threshold });
        })
        .catch(() => undefined);
    };
    read();
    const timer = setInterval(read, NUDGE_REFRESH_MS);
    const stop = onCreditsChanged(read);
    return () => {
      alive.current = false;
      clearInterval(timer);
      stop();
    };
  }, []);
  const { balance, threshold } = reading;
  if (balance === undefined || balance >= threshold) return null;
  const shown = balance.toLocaleString(locale);
  return (
    <button type="button" className="kiv-low-balance" title={t('billing.lowBalance.banner', { balance: shown })} onClick={() => overlayStore.getState().openBilling('low_balance')}>
      <MaterialIcon name="toll" /> {shown} · {t('billing.lowBalance.action')}
    </button>
  );
}
