import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  faArrowRightArrowLeft,
  faBolt,
  faCaretLeft,
  faCheck,
  faCircleCheck,
  faCircleHalfStroke,
  faCircleInfo,
  faCircleXmark,
  faDesktop,
  faGaugeHigh,
  faGlobe,
  faLanguage,
  faMoon,
  faNetworkWired,
  faPalette,
  faPowerOff,
  faRectangleAd,
  faRotateLeft,
  faSpinner,
  faSun,
  faTriangleExclamation,
  faUserShield,
  type IconDefinition,
} from '@fortawesome/free-solid-svg-icons';
import { faChrome } from '@fortawesome/free-brands-svg-icons';
import type { Settings } from '../bridge/types';
import { Icon } from '../components/Icon';
import { ConfirmDialog } from '../components/dialogs';
import { BUILD_TIME } from '../config/appConfig';
import { useI18n } from '../i18n/I18nProvider';
import { formatAppError } from '../notices/formatAppError';
import { applyThemeAppearance, resolveThemeColor } from '../theme/theme';
import { useMountedRef } from './useMountedRef';
import { RegionFlag } from './settings/RegionFlag';
import { secureDnsRefusal } from './settings/secureDns';
import {
  DEFAULT_SETTINGS,
  LANGUAGE_OPTIONS,
  LATENCY_TEST_MODE_OPTIONS,
  THEME_COLOR_OPTIONS,
  THEME_OPTIONS,
  USAGE_REGION_OPTIONS,
  diffSettings,
  formatBuildTime,
  normalizeSettingsForSave,
  settingsFromReply,
} from './settings/settingsModel';
import '../styles/settings.css';

const THEME_ICONS: Record<string, IconDefinition> = { light: faSun, dark: faMoon, system: faDesktop };
const LATENCY_ICONS: Record<string, IconDefinition> = { tcp: faArrowRightArrowLeft, connect: faChrome };

function CardTitle({ icon, children }: { icon: IconDefinition; children: ComponentChildren }) {
  return (
    <div class="settings-card-title-wrap">
      <Icon icon={icon} className="settings-card-title-icon" />
      <h2 class="settings-card-title">{children}</h2>
    </div>
  );
}

function CardDescription({ children }: { children: ComponentChildren }) {
  return (
    <p class="settings-card-description">
      <Icon icon={faCircleInfo} className="settings-card-description-icon" />
      <span>{children}</span>
    </p>
  );
}

interface OptionButtonProps {
  active: boolean;
  ariaLabel: string;
  onClick: () => void;
  children: ComponentChildren;
}

function OptionButton({ active, ariaLabel, onClick, children }: OptionButtonProps) {
  return (
    <button
      type="button"
      class={active ? 'settings-option-button settings-option-button--active' : 'settings-option-button'}
      aria-pressed={active}
      aria-label={ariaLabel}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

interface SettingToggleCardProps {
  title: string;
  icon: IconDefinition;
  enabled: boolean;
  onChange: (enabled: boolean) => void;
  ariaLabel: string;
  description?: string;
}

export function SettingToggleCard({ title, icon, enabled, onChange, ariaLabel, description }: SettingToggleCardProps) {
  const { t } = useI18n();
  return (
    <section class="settings-card" aria-label={ariaLabel}>
      <CardTitle icon={icon}>{title}</CardTitle>
      <div class="settings-option-grid settings-option-grid--two">
        <OptionButton active={enabled} ariaLabel={t('settings.option.ariaOn', { title })} onClick={() => onChange(true)}>
          <Icon icon={faCircleCheck} className="settings-option-icon" />
          <span class="settings-option-text">{t('settings.option.on')}</span>
        </OptionButton>
        <OptionButton active={!enabled} ariaLabel={t('settings.option.ariaOff', { title })} onClick={() => onChange(false)}>
          <Icon icon={faCircleXmark} className="settings-option-icon" />
          <span class="settings-option-text">{t('settings.option.off')}</span>
        </OptionButton>
      </div>
      {description ? <CardDescription>{description}</CardDescription> : null}
    </section>
  );
}

function sameValues(current: Settings, patch: Partial<Settings>): boolean {
  return (Object.keys(patch) as (keyof Settings)[]).every((key) => current[key] === patch[key]);
}

export function SettingsScreen({ onBack }: { onBack: () => void }) {
  const { t, locale, setLocale } = useI18n();
  const tRef = useRef(t);
  tRef.current = t;
  const mountedRef = useMountedRef();

  const [isLoading, setLoading] = useState(true);
  const [isSaving, setSaving] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [isResetOpen, setResetOpen] = useState(false);
  const [working, setWorking] = useState<Settings>(DEFAULT_SETTINGS);
  // Synchronous mirrors: a second press may come before the next render.
  const workingRef = useRef<Settings>(DEFAULT_SETTINGS);
  const snapshotRef = useRef<Settings>(DEFAULT_SETTINGS);
  const loadingRef = useRef(true);
  const savingRef = useRef(false);
  const loadErrorRef = useRef<string | null>(null);

  const setWorkingCopy = (next: Settings) => {
    workingRef.current = next;
    setWorking(next);
  };

  const adopt = (settings: Settings) => {
    setWorkingCopy(settings);
    setLocale(settings.language);
    applyThemeAppearance(resolveThemeColor(settings.themeColor), settings.theme);
    setSaveError(null);
  };

  const load = async () => {
    loadingRef.current = true;
    setLoading(true);
    loadErrorRef.current = null;
    setLoadError(null);
    setSaveError(null);
    try {
      const app = window.app;
      if (!app) throw new Error('bridge unavailable');
      const reply = await app.settings.get();
      if (!mountedRef.current) return;
      if (!reply.ok) {
        loadErrorRef.current = formatAppError(reply.error, { t: tRef.current });
        setLoadError(loadErrorRef.current);
      } else {
        const settings = settingsFromReply(reply.data);
        snapshotRef.current = settings;
        adopt(settings);
      }
    } catch {
      if (!mountedRef.current) return;
      loadErrorRef.current = tRef.current('settings.loadError.message');
      setLoadError(loadErrorRef.current);
    } finally {
      if (mountedRef.current) {
        loadingRef.current = false;
        setLoading(false);
      }
    }
  };

  useEffect(() => {
    void load();
  }, []);

  // A control's change: previewed at once, sent only on leaving.
  const change = (patch: Partial<Settings>) => {
    if (sameValues(workingRef.current, patch)) return;
    if ('language' in patch) setLocale(patch.language);
    setSaveError(null);
    const next = { ...workingRef.current, ...patch };
    setWorkingCopy(next);
    if ('theme' in patch || 'themeColor' in patch) {
      applyThemeAppearance(resolveThemeColor(next.themeColor), next.theme);
    }
  };

  const restoreDefaults = () => {
    if (savingRef.current) return;
    adopt({ ...DEFAULT_SETTINGS });
    setResetOpen(false);
  };

  const leave = async () => {
    if (loadingRef.current || savingRef.current) return;
    if (loadErrorRef.current !== null) {
      onBack();
      return;
    }
    const changes = diffSettings(snapshotRef.current, normalizeSettingsForSave(workingRef.current));
    if (Object.keys(changes).length === 0) {
      onBack();
      return;
    }
    // Refused here, not at the next connect.
    const dnsRefusal = secureDnsRefusal(changes.secureDns);
    if (dnsRefusal !== null) {
      setSaveError(dnsRefusal);
      return;
    }
    savingRef.current = true;
    setSaving(true);
    setSaveError(null);
    const stopSaving = () => {
      savingRef.current = false;
      setSaving(false);
    };
    try {
      const app = window.app;
      if (!app) throw new Error('bridge unavailable');
      const reply = await app.settings.set(changes);
      if (!mountedRef.current) return;
      if (!reply.ok) {
        setSaveError(formatAppError(reply.error, { t: tRef.current }));
        stopSaving();
        return;
      }
      const saved = settingsFromReply(reply.data);
      snapshotRef.current = saved;
      adopt(saved);
      // Saving stays on until the view has changed.
      onBack();
    } catch {
      if (!mountedRef.current) return;
      setSaveError(tRef.current('settings.saveError.message'));
      stopSaving();
    }
  };

  let body;
  if (isLoading) {
    body = (
      <div class="settings-state" role="status" aria-live="polite" aria-label={t('settings.loading.aria')}>
        <Icon icon={faSpinner} className="settings-loading-icon" />
        <p class="settings-state-text">{t('settings.loading.text')}</p>
      </div>
    );
  } else if (loadError !== null) {
    body = (
      <div class="settings-state" role="status" aria-live="polite">
        <Icon icon={faTriangleExclamation} className="settings-error-icon" />
        <h2 class="settings-state-title">{t('settings.loadError.title')}</h2>
        <p class="settings-state-text">{loadError}</p>
        <button type="button" class="settings-retry-button" onClick={() => void load()}>
          {t('settings.loadError.retry')}
        </button>
      </div>
    );
  } else {
    body = (
      <>
        {saveError !== null ? (
          <p class="settings-save-feedback" role="alert">
            <Icon icon={faTriangleExclamation} className="settings-save-feedback-icon" />
            <span>{saveError}</span>
          </p>
        ) : null}
        <div class="settings-list" role="region" aria-label={t('settings.list.aria')}>
          <SettingToggleCard
            title={t('settings.autoConnect.title')}
            icon={faBolt}
            enabled={working.autoConnect === true}
            onChange={(autoConnect) => change({ autoConnect })}
            ariaLabel={t('settings.autoConnect.aria')}
            description={t('settings.autoConnect.description')}
          />
          <SettingToggleCard
            title={t('settings.launchOnStartup.title')}
            icon={faPowerOff}
            enabled={working.launchOnStartup === true}
            onChange={(launchOnStartup) => change({ launchOnStartup })}
            ariaLabel={t('settings.launchOnStartup.aria')}
            description={t('settings.launchOnStartup.description')}
          />
          <section class="settings-card" aria-label={t('settings.usageRegion.aria')}>
            <CardTitle icon={faGlobe}>{t('settings.usageRegion.title')}</CardTitle>
            <div class="settings-option-grid settings-option-grid--two">
              {USAGE_REGION_OPTIONS.map((option) => {
                const label = t(option.label);
                return (
                  <OptionButton
                    key={option.value}
                    active={working.usageRegion === option.value}
                    ariaLabel={t('settings.usageRegion.option.aria', { label })}
                    onClick={() => change({ usageRegion: option.value })}
                  >
                    <RegionFlag code={option.flag} />
                    <span class="settings-option-text">{label}</span>
                  </OptionButton>
                );
              })}
            </div>
          </section>
          <SettingToggleCard
            title={t('settings.adBlock.title')}
            icon={faRectangleAd}
            enabled={working.adBlockPrimaryEnabled === true}
            onChange={(adBlockPrimaryEnabled) => change({ adBlockPrimaryEnabled })}
            ariaLabel={t('settings.adBlock.aria')}
            description={t('settings.adBlock.description')}
          />
          <SettingToggleCard
            title={t('settings.privacy.title')}
            icon={faUserShield}
            enabled={working.privacyProtectionEnabled === true}
            onChange={(privacyProtectionEnabled) => change({ privacyProtectionEnabled })}
            ariaLabel={t('settings.privacy.aria')}
            description={t('settings.privacy.description')}
          />
          <section class="settings-card" aria-label={t('settings.secureDns.aria')}>
            <CardTitle icon={faNetworkWired}>{t('settings.secureDns.title')}</CardTitle>
            <input
              type="text"
              class="settings-dns-input"
              value={typeof working.secureDns === 'string' ? working.secureDns : ''}
              aria-label={t('settings.secureDns.inputAria')}
              placeholder={t('settings.secureDns.placeholder')}
              spellcheck={false}
              autocomplete="off"
              autocapitalize="off"
              onInput={(event) => change({ secureDns: (event.currentTarget as HTMLInputElement).value })}
            />
            <div class="settings-dns-actions">
              <p class="settings-dns-note settings-note settings-note--inline">
                <Icon icon={faCircleInfo} className="settings-dns-note-icon" />
                <span>{t('settings.secureDns.note')}</span>
              </p>
            </div>
          </section>
          <section class="settings-card" aria-label={t('settings.latency.aria')}>
            <CardTitle icon={faGaugeHigh}>{t('settings.latency.title')}</CardTitle>
            <div class="settings-option-grid settings-option-grid--two">
              {LATENCY_TEST_MODE_OPTIONS.map((option) => (
                <OptionButton
                  key={option.value}
                  active={working.latencyTestMode === option.value}
                  ariaLabel={t(option.aria)}
                  onClick={() => change({ latencyTestMode: option.value })}
                >
                  <Icon icon={LATENCY_ICONS[option.value] as IconDefinition} className="settings-option-icon" />
                  <span class="settings-option-text">{option.label}</span>
                </OptionButton>
              ))}
            </div>
            <p class="settings-note settings-note--card">
              <Icon icon={faCircleInfo} className="settings-note-icon" />
              <span>{t('settings.latency.connect.note')}</span>
            </p>
          </section>
          <section class="settings-card" aria-label={t('settings.themeColor.aria')}>
            <CardTitle icon={faPalette}>{t('settings.themeColor.title')}</CardTitle>
            <div class="settings-color-grid" role="group" aria-label={t('settings.themeColor.gridAria')}>
              {THEME_COLOR_OPTIONS.map((option) => {
                const active = working.themeColor === option.value;
                return (
                  <button
                    key={option.value}
                    type="button"
                    class={active ? 'settings-color-swatch settings-color-swatch--active' : 'settings-color-swatch'}
                    style={{ '--settings-color-swatch': resolveThemeColor(option.value) }}
                    aria-pressed={active}
                    aria-label={t('settings.themeColor.option.aria', { color: t(option.label) })}
                    onClick={() => change({ themeColor: option.value })}
                  >
                    <span class="settings-color-swatch-fill" aria-hidden="true" />
                    {active ? <Icon icon={faCheck} className="settings-color-swatch-check" /> : null}
                  </button>
                );
              })}
            </div>
          </section>
          <section class="settings-card" aria-label={t('settings.theme.aria')}>
            <CardTitle icon={faCircleHalfStroke}>{t('settings.theme.title')}</CardTitle>
            <div class="settings-option-grid settings-option-grid--three">
              {THEME_OPTIONS.map((option) => {
                const label = t(option.label);
                return (
                  <OptionButton
                    key={option.value}
                    active={working.theme === option.value}
                    ariaLabel={t('settings.theme.option.aria', { label })}
                    onClick={() => change({ theme: option.value })}
                  >
                    <Icon icon={THEME_ICONS[option.value] as IconDefinition} className="settings-option-icon" />
                    <span class="settings-option-text">{label}</span>
                  </OptionButton>
                );
              })}
            </div>
          </section>
          <section class="settings-card" aria-label={t('settings.language.aria')}>
            <CardTitle icon={faLanguage}>{t('settings.language.title')}</CardTitle>
            <div class="settings-option-grid settings-option-grid--two">
              {LANGUAGE_OPTIONS.map((option) => {
                const label = t(option.label);
                return (
                  <OptionButton
                    key={option.value || 'system'}
                    active={working.language === option.value}
                    ariaLabel={t('settings.language.option.aria', { label })}
                    onClick={() => change({ language: option.value })}
                  >
                    <span class="settings-option-text">{label}</span>
                  </OptionButton>
                );
              })}
            </div>
            <CardDescription>{t('settings.language.description')}</CardDescription>
          </section>
          <p class="settings-build-info">{t('settings.buildInfo', { datetime: formatBuildTime(BUILD_TIME, locale) })}</p>
        </div>
      </>
    );
  }

  return (
    <main class="settings-screen app-topbar-shell" aria-label={t('settings.page.aria')}>
      <header class="app-topbar">
        <div class="app-topbar-actions app-topbar-actions--left">
          <button
            type="button"
            class="app-topbar-button settings-back-button"
            aria-label={t('settings.back.aria')}
            disabled={isLoading || isSaving}
            onClick={() => void leave()}
          >
            <Icon
              icon={isSaving ? faSpinner : faCaretLeft}
              className={
                isSaving
                  ? 'app-topbar-icon settings-back-button-icon settings-back-button-icon--spinning'
                  : 'app-topbar-icon settings-back-button-icon'
              }
            />
          </button>
        </div>
        <h1 class="app-topbar-title">{t('settings.title')}</h1>
        <div class="app-topbar-actions app-topbar-actions--right">
          <button
            type="button"
            class="app-topbar-button settings-reset-button"
            aria-label={t('settings.reset.aria')}
            disabled={isLoading || isSaving || loadError !== null}
            onClick={() => setResetOpen(true)}
          >
            <Icon icon={faRotateLeft} className="app-topbar-icon settings-reset-button-icon" />
          </button>
        </div>
      </header>
      <section class="settings-section">{body}</section>
      <ConfirmDialog
        open={isResetOpen}
        title={t('settings.reset.dialog.title')}
        description={
          <>
            {t('settings.reset.dialog.desc1')}
            <br />
            {t('settings.reset.dialog.desc2')}
          </>
        }
        cancelText={t('settings.reset.dialog.cancel')}
        confirmText={t('settings.reset.dialog.confirm')}
        onConfirm={restoreDefaults}
        onCancel={() => setResetOpen(false)}
      />
    </main>
  );
}
