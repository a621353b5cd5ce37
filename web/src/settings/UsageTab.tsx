// The Usage & Credits tab: balance with the low-balance notice, the 30-day summary, the
// ledger by day with paging, and the top-up orders.
import { useCallback, useEffect, useRef, useState } from 'react';
import { billingClient } from '../account/billingClient';
import { onCreditsChanged } from '../engine/creditsAnnouncement';
import { useLanguage } from '../texts/languageStore';
import { overlayStore } from '../stores/overlayStore';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { Notice, StatusLine } from './blocks';
import { Segmented } from '../ui/Segmented';
import type { TabContext } from './tabContext';
import { UsageLedger, UsageOrders } from './UsageRecords';
import { balanceValue, profileBalance } from '../account/settingsTabs';
import {
  LEDGER_PAGE_SIZE,
  ORDER_LIST_SIZE,
  lowBalanceThreshold,
  nextCursorOf,
  readCreditsAnswer,
  readLedgerWindow,
  usageSummary,
  type CreditsAnswer,
} from '../account/usageRules';

type View = 'usage' | 'orders';

export function UsageTab({ context }: { context: TabContext }) {
  const t = useT();
  const locale = useLanguage((state) => state.locale);
  const number = (value: number) => value.toLocaleString(locale);
  const [credits, setCredits] = useState<CreditsAnswer>();
  const [orders, setOrders] = useState<unknown[]>([]);
  const [ledgerFailed, setLedgerFailed] = useState(false);
  const [ordersFailed, setOrdersFailed] = useState(false);
  const [loading, setLoading] = useState(true);
  const [view, setView] = useState<View>('usage');
  const sequence = useRef(0);
  const alive = useRef(true);
  const { backendBaseUrl, installationId } = context.settings;

  const load = useCallback(() => {
    const mine = ++sequence.current;
    const current = () => alive.current && mine === sequence.current;
    setLoading(true);
    setLedgerFailed(false);
    setOrdersFailed(false);
    const ledger = readLedgerWindow(billingClient.getCredits, Date.now(), current);
    const list = billingClient.listOrders(ORDER_LIST_SIZE);
    void Promise.allSettled([ledger, list]).then(([ledgerResult, listResult]) => {
      if (!current()) return;
      if (ledgerResult.status === 'fulfilled') setCredits(ledgerResult.value);
      else setLedgerFailed(true);
      if (listResult.status === 'fulfilled') setOrders(listResult.value);
      else setOrdersFailed(true);
      setLoading(false);
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [backendBaseUrl, installationId]);

  useEffect(() => {
    alive.current = true;
    load();
    const stop = onCreditsChanged(load);
    return () => {
      alive.current = false;
      stop();
    };
  }, [load]);

  const loadMore = async () => {
    const cursor = nextCursorOf(credits);
    if (!cursor) return;
    const mine = sequence.current;
    try {
      const page = readCreditsAnswer(await billingClient.getCredits({ limit: LEDGER_PAGE_SIZE, cursor }));
      if (!alive.current || mine !== sequence.current) return;
      setCredits((previous) => ({ ...page, ledger: [...(previous?.ledger ?? []), ...page.ledger] }));
    } catch {
      if (alive.current) setLedgerFailed(true);
    }
  };

  const balance = balanceValue(credits?.account?.balance) ?? profileBalance(context.profile);
  const threshold = lowBalanceThreshold(credits);
  const summary = credits && !ledgerFailed ? usageSummary(credits.ledger, Date.now()) : undefined;
  const openTopUp = (reason: string) => overlayStore.getState().openBilling(reason);
  const failed = view === 'usage' ? ledgerFailed : ordersFailed;

  return (
    <>
      {balance !== undefined && balance < threshold && (
        <Notice
          action={
            <button type="button" onClick={() => openTopUp('low_balance')}>
              {t('billing.account.topUp')}
            </button>
          }
        >
          {t('settings.usage.low', { threshold: number(threshold) })}
        </Notice>
      )}
      <div className="kiv-usage-balance">
        <div>
          <span className="kiv-usage-balance-value" data-testid="usage-balance">
            {balance === undefined ? '—' : number(balance)}
          </span>{' '}
          Credits
          <div className="kiv-usage-summary">{summary ? t('settings.usage.summary', { credits: number(summary.credits), count: number(summary.count) }) : '—'}</div>
        </div>
        <button type="button" className="kiv-primary" onClick={() => openTopUp('settings')}>
          <MaterialIcon name="add_card" /> {t('billing.account.topUp')}
        </button>
      </div>
      <div className="kiv-usage-toolbar">
        <Segmented<View>
          label={t('settings.usage.records')}
          value={view}
          options={[
            { value: 'usage', label: t('settings.usage.history') },
            { value: 'orders', label: t('billing.account.orders') },
          ]}
          onChange={setView}
        />
        <button type="button" aria-label={t('settings.action.refresh')} title={t('settings.action.refresh')} disabled={loading} onClick={load}>
          <MaterialIcon name="refresh" />
        </button>
      </div>
      {failed && <StatusLine status={{ tone: 'error', message: t(view === 'usage' ? 'settings.credits.loadFailed' : 'settings.usage.ordersFailed') }} retry={load} />}
      {view === 'usage' ? (
        <UsageLedger credits={credits} loading={loading} number={number} onLoadMore={() => void loadMore()} />
      ) : (
        <UsageOrders orders={orders} loading={loading} number={number} />
      )}
    </>
  );
}
