// The top-up dialog: choose a package or a custom number of Credits, pay the Alipay order
// by QR code while the page follows it, and announce the new balance once it is paid.
import { useEffect, useRef, useState } from 'react';
import { useLanguage } from '../texts/languageStore';
import { isObject } from '../stores/values';
import { useT } from '../texts/t';
import { Dialog } from '../thread/Dialog';
import { MaterialIcon } from '../ui/MaterialIcon';
import { billingClient } from './billingClient';
import {
  billingFailureKind,
  choiceKey,
  ClientRequestIds,
  CUSTOM_CHECK_TEXTS,
  customDigits,
  FAILURE_TEXTS,
  fullPriceLabel,
  liteTurns,
  orderChoice,
  orderPhase,
  pollDelay,
  readCatalogue,
  selectionAfterOrder,
  shownPrice,
  usd,
  yuan,
  type Catalogue,
  type FailureKind,
  type Selection,
} from './billingRules';
import { announceCreditsChanged } from '../engine/creditsAnnouncement';
import { drawPaymentCode, isHttpsUrl, paymentCodeSource } from './paymentCode';
import { balanceValue } from './settingsTabs';

type Order = Record<string, unknown>;

type State =
  | { phase: 'loading' }
  | { phase: 'disabled' }
  | { phase: 'load_failed'; kind: FailureKind }
  | { phase: 'select'; catalogue: Catalogue; selection: Selection; customText: string; creating: boolean; failure?: FailureKind }
  | { phase: 'awaiting_payment'; catalogue: Catalogue; order: Order; pollFailures: number; polls: number }
  | { phase: 'paid'; order: Order; balance?: number }
  | { phase: 'expired' | 'gateway_error'; catalogue: Catalogue; order: Order };

const BANNERS: Record<string, string> = {
  insufficient_credits: 'billing.reason.insufficient',
  low_balance: 'billing.reason.lowBalance',
};

function selectState(catalogue: Catalogue): State {
  const first = catalogue.packages[0];
  return { phase: 'select', catalogue, selection: first ? { kind: 'package', key: first.key } : { kind: 'custom' }, customText: '', creating: false };
}

function stateForOrder(catalogue: Catalogue, order: Order, now: number): State {
  const phase = orderPhase(order, now);
  if (phase === 'awaiting_payment') return { phase, catalogue, order, pollFailures: 0, polls: 0 };
  if (phase === 'paid') return { phase, order };
  return { phase, catalogue, order };
}

export function TopUpDialog({ reason = 'manual', onClose }: { reason?: string | null; onClose: () => void }) {
  const t = useT();
  const [state, setState] = useState<State>({ phase: 'loading' });
  const alive = useRef(true);
  const requestIds = useRef(new ClientRequestIds());
  const current = useRef(state);
  current.current = state;
  const [loads, setLoads] = useState(0);

  useEffect(() => {
    alive.current = true;
    return () => void (alive.current = false);
  }, []);

  useEffect(() => {
    if (state.phase !== 'loading') return;
    billingClient
      .getPackages()
      .then((reply) => {
        if (!alive.current) return;
        const catalogue = readCatalogue(reply);
        setState(catalogue.enabled ? selectState(catalogue) : { phase: 'disabled' });
      })
      .catch((error: unknown) => {
        if (!alive.current) return;
        const kind = billingFailureKind(error);
        setState(kind === 'payments_disabled' ? { phase: 'disabled' } : { phase: 'load_failed', kind });
      });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loads]);

  // Polls the open order: one read at a time, each after the delay its failures give.
  const awaiting = state.phase === 'awaiting_payment' ? state : undefined;
  useEffect(() => {
    if (!awaiting) return undefined;
    const { order, catalogue } = awaiting;
    const timer = setTimeout(() => {
      billingClient
        .getOrder(String(order.id))
        .then((reply) => {
          if (!alive.current || current.current !== awaiting) return;
          if (!isObject(reply) || reply.id !== order.id) throw new Error('The order answer named another order.');
          const next = stateForOrder(catalogue, reply, Date.now());
          setState(next.phase === 'awaiting_payment' ? { ...next, polls: awaiting.polls + 1 } : next);
        })
        .catch(() => {
          if (!alive.current || current.current !== awaiting) return;
          setState({ ...awaiting, pollFailures: awaiting.pollFailures + 1, polls: awaiting.polls + 1 });
        });
    }, pollDelay(awaiting.pollFailures));
    return () => clearTimeout(timer);
  }, [awaiting]);

  const paidOrder = state.phase === 'paid' ? state.order : undefined;
  useEffect(() => {
    if (!paidOrder) return;
    billingClient
      .getCredits({ limit: 1 })
      .then((reply) => {
        const account = isObject(reply) && isObject(reply.account) ? reply.account : {};
        const balance = balanceValue(account.balance);
        announceCreditsChanged(balance);
        if (alive.current && balance !== undefined) setState((previous) => (previous.phase === 'paid' ? { ...previous, balance } : previous));
      })
      .catch(() => announceCreditsChanged());
  }, [paidOrder]);

  const pay = async () => {
    const now = current.current;
    if (now.phase !== 'select' || now.creating) return;
    const choice = orderChoice(now.catalogue, now.selection, now.customText);
    const key = choiceKey(choice);
    if (!choice.valid || !key) return;
    const request: Record<string, unknown> = { paymentType: 'alipay', clientRequestId: requestIds.current.idFor(key) };
    if (choice.packageKey !== undefined) request.packageKey = choice.packageKey;
    else request.customCredits = choice.customCredits;
    setState({ ...now, creating: true, failure: undefined });
    try {
      const order = await billingClient.createOrder(request);
      requestIds.current.orderCreated();
      if (!alive.current) return;
      setState(stateForOrder(now.catalogue, order, Date.now()));
    } catch (error) {
      if (!alive.current) return;
      const kind = billingFailureKind(error);
      setState(kind === 'payments_disabled' ? { phase: 'disabled' } : { ...now, creating: false, failure: kind });
    }
  };

  const chooseAgain = () => {
    const now = current.current;
    if (now.phase !== 'awaiting_payment' && now.phase !== 'expired' && now.phase !== 'gateway_error') return;
    const { selection, customText } = selectionAfterOrder(now.catalogue, now.order);
    setState({ phase: 'select', catalogue: now.catalogue, selection, customText, creating: false });
  };

  const banner = (state.phase === 'loading' || state.phase === 'select') && reason ? BANNERS[reason] : undefined;
  return (
    <Dialog labelledBy="kiv-billing-title" className="kiv-billing-modal" onClose={onClose}>
      <header className="kiv-billing-header">
        <MaterialIcon name="toll" />
        <div>
          <h2 id="kiv-billing-title">{t('billing.title')}</h2>
          <p>{t('billing.subtitle')}</p>
        </div>
        <button type="button" className="kiv-billing-close" aria-label={t('billing.close')} onClick={onClose}>
          <MaterialIcon name="close" />
        </button>
      </header>
      {banner && (
        <div className="kiv-billing-banner">
          <MaterialIcon name="info" /> {t(banner)}
        </div>
      )}
      <div className="kiv-billing-body" data-phase={state.phase}>
        <Screen state={state} setState={setState} pay={pay} chooseAgain={chooseAgain} reload={() => { setState({ phase: 'loading' }); setLoads((n) => n + 1); }} onClose={onClose} />
      </div>
    </Dialog>
  );
}

interface ScreenProps {
  state: State;
  setState: (state: State) => void;
  pay: () => Promise<void>;
  chooseAgain: () => void;
  reload: () => void;
  onClose: () => void;
}

function Screen({ state, setState, pay, chooseAgain, reload, onClose }: ScreenProps) {
  const t = useT();
  const locale = useLanguage((s) => s.locale);
  const number = (value: number) => value.toLocaleString(locale);
  switch (state.phase) {
    case 'loading':
      return (
        <div className="kiv-billing-center">
          <span className="kiv-spin">
            <MaterialIcon name="progress_activity" />
          </span>
          {t('billing.loading')}
        </div>
      );
    case 'disabled':
      return (
        <div className="kiv-billing-center">
          <MaterialIcon name="schedule" />
          <h3>{t('billing.disabled.title')}</h3>
          <p>{t('billing.disabled.body')}</p>
          <button type="button" onClick={onClose}>
            {t('common.close')}
          </button>
        </div>
      );
    case 'load_failed':
      return (
        <div className="kiv-billing-center">
          <MaterialIcon name="cloud_off" />
          <h3>{t('billing.loadFailed.title')}</h3>
          <p>{t(FAILURE_TEXTS[state.kind])}</p>
          <button type="button" onClick={reload}>
            {t('billing.retry')}
          </button>
        </div>
      );
    case 'select':
      return <ChoiceScreen state={state} setState={setState} pay={pay} number={number} />;
    case 'awaiting_payment':
      return <PaymentScreen state={state} chooseAgain={chooseAgain} number={number} />;
    case 'paid':
      return (
        <div className="kiv-billing-center">
          <MaterialIcon name="check_circle" />
          <h3>{t('billing.paid.title')}</h3>
          <p>{t('billing.paid.body', { credits: number(Number(state.order.credits) || 0) })}</p>
          {state.balance !== undefined && <p data-testid="paid-balance">{t('billing.paid.balance', { balance: number(state.balance) })}</p>}
          <button type="button" className="kiv-primary" onClick={onClose}>
            {t('billing.paid.done')}
          </button>
        </div>
      );
    default: {
      const expired = state.phase === 'expired';
      return (
        <div className="kiv-billing-center">
          <MaterialIcon name={expired ? 'timer_off' : 'error'} />
          <h3>{t(expired ? 'billing.expired.title' : 'billing.gatewayError.title')}</h3>
          <p>{t(expired ? 'billing.expired.body' : 'billing.gatewayError.body')}</p>
          <p>{t('billing.qr.order', { order: String(state.order.id ?? '') })}</p>
          <button type="button" onClick={chooseAgain}>
            {t('billing.retry')}
          </button>
        </div>
      );
    }
  }
}

function ChoiceScreen({ state, setState, pay, number }: {
  state: Extract<State, { phase: 'select' }>;
  setState: (state: State) => void;
  pay: () => Promise<void>;
  number: (value: number) => string;
}) {
  const t = useT();
  const { catalogue, selection, customText, creating, failure } = state;
  const choice = orderChoice(catalogue, selection, customText);
  const custom = catalogue.custom;
  const customSelected = selection.kind === 'custom';
  const choose = (next: Selection) => setState({ ...state, selection: next, failure: undefined });
  const invalidPrice = catalogue.displayCurrency === 'USD' ? '$—' : '¥—';
  const price = choice.valid ? fullPriceLabel(choice) : invalidPrice;
  const customPrice = (minor: number) => (catalogue.displayCurrency === 'USD' ? usd(minor) : yuan(minor));
  return (
    <div className="kiv-billing-choice">
      <div className="kiv-billing-packages">
        {catalogue.packages.map((item, index) => {
          const selected = selection.kind === 'package' && selection.key === item.key;
          const foreign = item.listCurrency !== undefined && item.listCurrency !== 'CNY';
          return (
            <button key={item.key} type="button" className="kiv-billing-package" aria-pressed={selected} data-package={item.key} onClick={() => choose({ kind: 'package', key: item.key })}>
              <span className="kiv-billing-price">{shownPrice(item)}</span>
              {index === 1 && <span className="kiv-billing-badge">{t('billing.package.popular')}</span>}
              {(item.bonusPercent ?? 0) > 0 && <span className="kiv-billing-badge">{t('billing.package.bonus', { bonus: `${item.bonusPercent}%` })}</span>}
              <span>{t('billing.package.credits', { credits: number(item.credits) })}</span>
              <span className="kiv-billing-muted">{t('billing.package.turns', { lite: number(liteTurns(item.credits)) })}</span>
              {foreign && <span className="kiv-billing-muted">{t('billing.package.charged', { amount: yuan(item.amountMinor) })}</span>}
              {selected && <MaterialIcon name="check_circle" />}
            </button>
          );
        })}
      </div>
      {custom && (
        <div className={customSelected ? 'kiv-billing-custom kiv-billing-custom-selected' : 'kiv-billing-custom'} onClick={() => !customSelected && choose({ kind: 'custom' })}>
          <label>
            {t('billing.customCredits.label')}
            <input
              inputMode="numeric"
              value={customText}
              placeholder={`${custom.minCredits}–${custom.maxCredits}`}
              onChange={(event) => setState({ ...state, selection: { kind: 'custom' }, customText: customDigits(event.target.value), failure: undefined })}
            />
            Credits
          </label>
          <div className="kiv-billing-muted" data-testid="custom-hint">
            {customSelected && !choice.valid && customText !== ''
              ? t(CUSTOM_CHECK_TEXTS[choice.check])
              : customSelected && choice.valid
                ? t('billing.package.turns', { lite: number(liteTurns(choice.credits)) })
                : t('billing.customCredits.unit', { price: customPrice(custom.listMinorPer1000Credits) })}
          </div>
        </div>
      )}
      <div className="kiv-billing-payment-row">
        {t('billing.payWith')} <span className="kiv-billing-alipay-badge">支</span> {t('billing.alipay')} · {t('billing.alipayOnly')}
      </div>
      {failure && (
        <p role="alert" className="kiv-billing-failure">
          {t(FAILURE_TEXTS[failure])}
        </p>
      )}
      <p className="kiv-billing-summary">{t('billing.summary', { amount: price, credits: choice.valid ? number(choice.credits) : '' })}</p>
      <button type="button" className="kiv-primary kiv-billing-pay" disabled={!choice.valid || creating} onClick={() => void pay()}>
        {creating ? t('billing.creating') : t('billing.pay', { amount: price })}
      </button>
      <p className="kiv-billing-muted">{t('billing.note')}</p>
    </div>
  );
}

function PaymentCode({ order }: { order: Order }) {
  const t = useT();
  const source = paymentCodeSource(order);
  const [drawn, setDrawn] = useState<string | null>();
  useEffect(() => {
    setDrawn(undefined);
    if (source.kind !== 'draw') return undefined;
    let live = true;
    drawPaymentCode(source.text).then(
      (url) => live && setDrawn(url),
      () => live && setDrawn(null),
    );
    return () => void (live = false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [source.kind, source.kind === 'draw' ? source.text : source.kind === 'image' ? source.url : '']);
  const url = source.kind === 'image' ? source.url : source.kind === 'draw' ? drawn : null;
  return (
    <div className="kiv-billing-qr" data-testid="payment-code">
      {url ? <img src={url} alt={t('billing.qr.alt')} /> : url === null || source.kind === 'none' ? <span>{t('billing.qr.unavailable')}</span> : null}
    </div>
  );
}

function PaymentScreen({ state, chooseAgain, number }: { state: Extract<State, { phase: 'awaiting_payment' }>; chooseAgain: () => void; number: (value: number) => string }) {
  const t = useT();
  const { order } = state;
  const amount = yuan(Number(order.amountMinor) || 0);
  const expiry = typeof order.expiresAt === 'string' ? Date.parse(order.expiresAt) : NaN;
  const payUrl = order.payUrl;
  return (
    <div className="kiv-billing-payment">
      <PaymentCode order={order} />
      <div className="kiv-billing-payment-text">
        <h3>{t('billing.qr.title')}</h3>
        <p>{t('billing.qr.body', { amount })}</p>
        <p className="kiv-billing-amount">
          {amount} <span>{t('billing.package.credits', { credits: number(Number(order.credits) || 0) })}</span>
        </p>
        <p role="status">{t(state.pollFailures > 0 ? 'billing.qr.reconnecting' : 'billing.qr.waiting')}</p>
        {!Number.isNaN(expiry) && (
          <p className="kiv-billing-muted">
            {t('billing.qr.expires', { time: new Date(expiry).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', hour12: false }) })}
          </p>
        )}
        <p className="kiv-billing-muted">{t('billing.qr.order', { order: String(order.id ?? '') })}</p>
        {isHttpsUrl(payUrl) && (
          <button type="button" onClick={() => void billingClient.openPayUrl(payUrl)}>
            <MaterialIcon name="open_in_new" /> {t('billing.qr.openAlipay')}
          </button>
        )}
        <button type="button" onClick={chooseAgain}>
          {t('billing.qr.chooseAgain')}
        </button>
      </div>
    </div>
  );
}
