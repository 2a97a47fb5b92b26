import { useEffect, useRef, useState } from 'preact/hooks';
import {
  faCaretLeft,
  faCircleInfo,
  faHandHoldingDollar,
  faMoneyCheckDollar,
  faRightFromBracket,
  faSpinner,
  faTicket,
  faWallet,
} from '@fortawesome/free-solid-svg-icons';
import { Icon } from '../components/Icon';
import { LoadingSpinner } from '../components/LoadingSpinner';
import { ConfirmDialog } from '../components/dialogs';
import { useI18n } from '../i18n/I18nProvider';
import { useMountedRef } from './useMountedRef';
import { copyTextToClipboard } from './userCenter/clipboard';
import {
  ADD_FUNDS_PATH,
  AFFILIATES_PATH,
  INVOICES_PATH,
  SUPPORT_TICKETS_PATH,
  affiliateLink,
  avatarImageAddress,
  avatarInitial,
  clientIdText,
  countText,
  currencyText,
  displayEmail,
  displayName,
  moneyText,
} from './userCenter/userCenterValues';
import '../styles/userCenter.css';

export const COPY_STATE_RESET_MS = 1600;

export interface UserCenterScreenProps {
  onBack: () => void;
  onLogout: () => Promise<void> | void;
  userName: unknown;
  userEmail: unknown;
  userClientId: unknown;
  userBalance: unknown;
  userCurrency: unknown;
  userNumDueInvoices: unknown;
  userNumOverdueInvoices: unknown;
  userNumActiveTickets: unknown;
  userAffiliateId: unknown;
  userAffiliateBalance: unknown;
  userAffiliateVisitors: unknown;
}

type CopyState = 'idle' | 'copied' | 'failed';

function trimmedEmail(value: unknown): string | null {
  return typeof value === 'string' && value.trim() ? value.trim() : null;
}

// The avatar address for the current e-mail; a reply for an earlier e-mail
// or after the screen closed is dropped.
function useAvatarAddress(email: string | null): string | null {
  const [address, setAddress] = useState<string | null>(null);
  useEffect(() => {
    if (!email) {
      setAddress(null);
      return undefined;
    }
    let current = true;
    const app = window.app;
    if (!app) {
      setAddress(null);
      return undefined;
    }
    app.getAvatar({ email, size: 200 }).then(
      (reply) => {
        if (current) setAddress(reply.ok ? avatarImageAddress(reply.data) : null);
      },
      () => {
        if (current) setAddress(null);
      },
    );
    return () => {
      current = false;
    };
  }, [email]);
  return address;
}

interface PortalButtonProps {
  className: string;
  label: string;
  idleName: string;
  busyName: string;
  busy: boolean;
  onClick: () => void;
}

function PortalButton({ className, label, idleName, busyName, busy, onClick }: PortalButtonProps) {
  return (
    <button
      type="button"
      class={busy ? `${className} user-center-recharge-button--loading` : className}
      aria-label={busy ? busyName : idleName}
      disabled={busy}
      onClick={onClick}
    >
      <span class="user-center-recharge-button-label">{label}</span>
      {busy ? (
        <span class="user-center-recharge-loading-slot">
          <LoadingSpinner className="user-center-recharge-loading-icon user-center-recharge-loading-icon--spinning" />
        </span>
      ) : null}
    </button>
  );
}

export function UserCenterScreen(props: UserCenterScreenProps) {
  const { t } = useI18n();
  const mountedRef = useMountedRef();
  const placeholders = { value: t('common.valuePlaceholder'), currency: t('common.currencyPlaceholder') };

  const email = trimmedEmail(props.userEmail);
  const avatarAddress = useAvatarAddress(email);
  const [avatarFailed, setAvatarFailed] = useState(false);
  useEffect(() => setAvatarFailed(false), [email, avatarAddress]);

  // Each portal button runs on its own; the set blocks a second click before
  // the disabled state has rendered.
  const openingRef = useRef(new Set<string>());
  const [opening, setOpening] = useState<Record<string, boolean>>({});
  const openPortal = (redirectPath: string) => {
    if (openingRef.current.has(redirectPath)) return;
    openingRef.current.add(redirectPath);
    setOpening((prev) => ({ ...prev, [redirectPath]: true }));
    void (async () => {
      try {
        await window.app?.auth.getAutoAuth({ redirectPath });
      } catch {
        // Not reported here; the button becomes usable again.
      } finally {
        openingRef.current.delete(redirectPath);
        if (mountedRef.current) setOpening((prev) => ({ ...prev, [redirectPath]: false }));
      }
    })();
  };

  const link = affiliateLink(props.userAffiliateId);
  const linkRef = useRef(link);
  linkRef.current = link;
  const [copyState, setCopyState] = useState<CopyState>('idle');
  const copyTimerRef = useRef<ReturnType<typeof setTimeout> | null>(null);
  const clearCopyTimer = () => {
    if (copyTimerRef.current !== null) clearTimeout(copyTimerRef.current);
    copyTimerRef.current = null;
  };
  useEffect(() => {
    clearCopyTimer();
    setCopyState('idle');
  }, [link]);
  useEffect(() => clearCopyTimer, []);
  const copyLink = async () => {
    if (!link) return;
    const copied = await copyTextToClipboard(link);
    if (!mountedRef.current || linkRef.current !== link) return;
    setCopyState(copied ? 'copied' : 'failed');
    clearCopyTimer();
    copyTimerRef.current = setTimeout(() => {
      copyTimerRef.current = null;
      setCopyState('idle');
    }, COPY_STATE_RESET_MS);
  };
  const copyLabel =
    copyState === 'copied'
      ? t('userCenter.affiliate.copySuccess')
      : copyState === 'failed'
        ? t('userCenter.affiliate.copyFailed')
        : t('userCenter.affiliate.copyLink');

  const loggingOutRef = useRef(false);
  const [isLoggingOut, setLoggingOut] = useState(false);
  const [isLogoutDialogOpen, setLogoutDialogOpen] = useState(false);
  const confirmLogout = async () => {
    if (loggingOutRef.current) return;
    loggingOutRef.current = true;
    setLoggingOut(true);
    try {
      await props.onLogout();
    } catch {
      // The session flow signs the page out whatever the native side says.
    } finally {
      loggingOutRef.current = false;
      if (mountedRef.current) {
        setLoggingOut(false);
        setLogoutDialogOpen(false);
      }
    }
  };

  const currency = currencyText(props.userCurrency, placeholders);
  const portal = (path: string, className: string, key: string) => (
    <PortalButton
      className={className}
      label={t(key)}
      idleName={t(`${key}.aria`)}
      busyName={t(`${key}.loadingAria`)}
      busy={opening[path] === true}
      onClick={() => openPortal(path)}
    />
  );

  return (
    <main class="user-center-screen app-topbar-shell" aria-label={t('userCenter.page.aria')}>
      <header class="app-topbar">
        <div class="app-topbar-actions app-topbar-actions--left">
          <button
            type="button"
            class="app-topbar-button user-center-back-button"
            aria-label={t('userCenter.back.aria')}
            onClick={props.onBack}
          >
            <Icon icon={faCaretLeft} className="app-topbar-icon user-center-back-button-icon" />
          </button>
        </div>
        <h1 class="app-topbar-title">{t('userCenter.title')}</h1>
        <div class="app-topbar-actions app-topbar-actions--right">
          <button
            type="button"
            class="app-topbar-button user-center-logout-button"
            aria-label={isLoggingOut ? t('userCenter.logout.loadingAria') : t('userCenter.logout.aria')}
            disabled={isLoggingOut}
            onClick={() => {
              if (!loggingOutRef.current) setLogoutDialogOpen(true);
            }}
          >
            <Icon
              icon={isLoggingOut ? faSpinner : faRightFromBracket}
              className={
                isLoggingOut
                  ? 'app-topbar-icon user-center-logout-button-icon user-center-logout-button-icon--spinning'
                  : 'app-topbar-icon user-center-logout-button-icon'
              }
            />
          </button>
        </div>
      </header>

      <section class="user-center-section">
        <div class="user-center-list" role="region" aria-label={t('userCenter.content.aria')}>
          <section class="user-center-profile-card" aria-label={t('userCenter.profile.aria')}>
            <div class="user-center-avatar" aria-hidden="true">
              {avatarAddress && !avatarFailed ? (
                <img
                  class="user-center-avatar-image"
                  src={avatarAddress}
                  alt={t('userCenter.avatar.alt')}
                  onError={() => setAvatarFailed(true)}
                />
              ) : (
                <span class="user-center-avatar-initial">{avatarInitial(props.userName, props.userEmail)}</span>
              )}
            </div>
            <div class="user-center-profile-content">
              <h2 class="user-center-profile-name">{displayName(props.userName, t('userCenter.profile.unnamedUser'))}</h2>
              <p class="user-center-profile-email">{displayEmail(props.userEmail, t('userCenter.profile.unboundEmail'))}</p>
              <p class="user-center-profile-client-id">
                {t('userCenter.profile.clientId', { id: clientIdText(props.userClientId, placeholders) })}
              </p>
            </div>
          </section>

          <section class="user-center-card user-center-balance-card" aria-label={t('userCenter.balance.aria')}>
            <h3 class="user-center-card-title user-center-balance-title">
              <Icon icon={faWallet} className="user-center-balance-title-icon" />
              {t('userCenter.balance.title')}
            </h3>
            <div class="user-center-balance-main">
              <div class="user-center-balance-stat">
                <span class="user-center-balance-label">{t('userCenter.balance.valueLabel')}</span>
                <span class="user-center-balance-amount">
                  <span class="user-center-balance-number">{moneyText(props.userBalance, placeholders)}</span>
                  <span class="user-center-balance-unit">{currency}</span>
                </span>
              </div>
              {portal(ADD_FUNDS_PATH, 'user-center-recharge-button', 'userCenter.balance.recharge')}
            </div>
            <p class="user-center-balance-note">
              <Icon icon={faCircleInfo} className="user-center-balance-note-icon" />
              <span>{t('userCenter.balance.note')}</span>
            </p>
          </section>

          <section class="user-center-card user-center-affiliate-card" aria-label={t('userCenter.affiliate.aria')}>
            <h3 class="user-center-card-title">
              <Icon icon={faHandHoldingDollar} className="user-center-card-title-icon" />
              {t('userCenter.affiliate.title')}
            </h3>
            <div class="user-center-affiliate-main">
              <div class="user-center-affiliate-row">
                <div class="user-center-affiliate-stat">
                  <span class="user-center-affiliate-stat-label">{t('userCenter.affiliate.visitorsLabel')}</span>
                  <span class="user-center-affiliate-stat-value">{countText(props.userAffiliateVisitors, placeholders)}</span>
                </div>
                <div class="user-center-affiliate-stat user-center-affiliate-stat--right">
                  <button
                    type="button"
                    class="user-center-affiliate-copy-button"
                    aria-label={copyLabel}
                    disabled={!link}
                    onClick={() => void copyLink()}
                  >
                    {copyLabel}
                  </button>
                </div>
              </div>
              <div class="user-center-affiliate-row">
                <div class="user-center-affiliate-stat user-center-affiliate-stat-highlight">
                  <span class="user-center-affiliate-stat-label">{t('userCenter.affiliate.commissionLabel')}</span>
                  <span class="user-center-affiliate-stat-value">
                    {moneyText(props.userAffiliateBalance, placeholders)}
                    <span class="user-center-affiliate-stat-unit">{currency}</span>
                  </span>
                </div>
                <div class="user-center-affiliate-stat user-center-affiliate-stat--right">
                  {portal(AFFILIATES_PATH, 'user-center-affiliate-center-button', 'userCenter.affiliate.center')}
                </div>
              </div>
            </div>
            <p class="user-center-affiliate-note">
              <Icon icon={faCircleInfo} className="user-center-affiliate-note-icon" />
              <span>{t('userCenter.affiliate.note')}</span>
            </p>
          </section>

          <section class="user-center-card user-center-billing-card" aria-label={t('userCenter.billing.aria')}>
            <h3 class="user-center-card-title">
              <Icon icon={faMoneyCheckDollar} className="user-center-card-title-icon" />
              {t('userCenter.billing.title')}
            </h3>
            <div class="user-center-billing-main">
              <div class="user-center-billing-stats">
                <p class="user-center-billing-stat-line">
                  <span class="user-center-billing-stat-count">{countText(props.userNumDueInvoices, placeholders)}</span>{' '}
                  {t('userCenter.billing.dueInvoicesSuffix')}
                </p>
                <p class="user-center-billing-stat-line">
                  <span class="user-center-billing-stat-count">{countText(props.userNumOverdueInvoices, placeholders)}</span>{' '}
                  {t('userCenter.billing.overdueInvoicesSuffix')}
                </p>
              </div>
              {portal(INVOICES_PATH, 'user-center-billing-button', 'userCenter.billing.center')}
            </div>
          </section>

          <section class="user-center-card user-center-ticket-card" aria-label={t('userCenter.ticket.aria')}>
            <h3 class="user-center-card-title">
              <Icon icon={faTicket} className="user-center-card-title-icon" />
              {t('userCenter.ticket.title')}
            </h3>
            <div class="user-center-ticket-main">
              <div class="user-center-ticket-stat-card">
                <p class="user-center-ticket-line">
                  <span class="user-center-ticket-count">{countText(props.userNumActiveTickets, placeholders)}</span>{' '}
                  {t('userCenter.ticket.activeTicketsSuffix')}
                </p>
              </div>
              {portal(SUPPORT_TICKETS_PATH, 'user-center-ticket-button', 'userCenter.ticket.center')}
            </div>
          </section>
        </div>
      </section>

      <ConfirmDialog
        open={isLogoutDialogOpen}
        title={t('userCenter.logoutDialog.title')}
        description={
          <>
            {t('userCenter.logoutDialog.desc1')}
            <br />
            {t('userCenter.logoutDialog.desc2')}
          </>
        }
        cancelText={t('userCenter.logoutDialog.cancel')}
        confirmText={t('userCenter.logoutDialog.confirm')}
        confirmingText={t('userCenter.logoutDialog.confirming')}
        isConfirming={isLoggingOut}
        tone="danger"
        onConfirm={() => void confirmLogout()}
        onCancel={() => setLogoutDialogOpen(false)}
      />
    </main>
  );
}
