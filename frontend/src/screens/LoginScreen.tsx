import { useEffect, useRef, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { faEye, faEyeSlash } from '@fortawesome/free-solid-svg-icons';
import { appConfig } from '../config/appConfig';
import { useI18n } from '../i18n/I18nProvider';
import { formatAppError } from '../notices/formatAppError';
import { Icon } from '../components/Icon';
import { LoadingSpinner } from '../components/LoadingSpinner';
import { NoticeCard } from '../components/dialogs';
import { isValidLoginEmail, readRememberedLoginEmail, rememberLoginEmail, useLoginLogoUrl } from './loginSupport';
import '../styles/login.css';

export interface LoginScreenProps {
  onLoginSuccess: (loginData: unknown) => Promise<void> | void;
}

export function LoginScreen({ onLoginSuccess }: LoginScreenProps) {
  const { t } = useI18n();
  const logoUrl = useLoginLogoUrl();
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [isPasswordVisible, setPasswordVisible] = useState(false);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  const [isSubmitting, setSubmitting] = useState(false);
  const mountedRef = useRef(true);
  // Set synchronously, so a second Enter in the same frame cannot start another request.
  const submittingRef = useRef(false);

  useEffect(() => {
    mountedRef.current = true;
    void readRememberedLoginEmail().then((remembered) => {
      if (remembered && mountedRef.current) setEmail(remembered.email);
    });
    return () => {
      mountedRef.current = false;
    };
  }, []);

  const showError = (message: string) => {
    if (mountedRef.current) setErrorMessage(message);
  };

  const submit = async (event: JSX.TargetedEvent<HTMLFormElement, Event>) => {
    event.preventDefault();
    if (submittingRef.current) return;
    const trimmedEmail = email.trim();
    if (!isValidLoginEmail(trimmedEmail)) {
      setErrorMessage(t('login.error.invalidEmail'));
      return;
    }
    if (!password.trim()) {
      setErrorMessage(t('login.error.passwordRequired'));
      return;
    }
    submittingRef.current = true;
    setSubmitting(true);
    setErrorMessage(null);
    try {
      const app = window.app;
      if (!app) throw new Error('bridge unavailable');
      // The password goes out exactly as typed, blanks included.
      const reply = await app.auth.login({ email: trimmedEmail, password });
      if (!reply.ok) {
        showError(formatAppError(reply.error, { t }));
      } else {
        await rememberLoginEmail(trimmedEmail);
        await onLoginSuccess(reply.data);
      }
    } catch {
      showError(t('login.error.requestFailed'));
    } finally {
      submittingRef.current = false;
      if (mountedRef.current) setSubmitting(false);
    }
  };

  const openPortalPage = async (url: string) => {
    try {
      const reply = await window.app?.openExternal({ url });
      if (!reply || !reply.ok) showError(t('login.error.openExternalFailed'));
    } catch {
      showError(t('login.error.openExternalFailed'));
    }
  };

  const onEdit = (setter: (value: string) => void) => (event: JSX.TargetedEvent<HTMLInputElement, Event>) => {
    setter(event.currentTarget.value);
    if (errorMessage !== null) setErrorMessage(null);
  };

  const invalid = errorMessage !== null;
  return (
    <div class="login-screen">
      <main class="login-shell" aria-label={t('login.page.aria')}>
        <div class="login-content">
          <img class="login-logo" src={logoUrl} alt={t('login.logo.alt')} draggable={false} />
          <form class="login-form" onSubmit={(event) => void submit(event)} noValidate>
            <div class="login-input-group">
              <label class="sr-only" for="email">
                {t('login.email.label')}
              </label>
              <input
                class="login-input"
                id="email"
                name="email"
                type="email"
                autocomplete="email"
                placeholder={t('login.email.placeholder')}
                value={email}
                onInput={onEdit(setEmail)}
                aria-invalid={invalid}
                disabled={isSubmitting}
              />
              <label class="sr-only" for="password">
                {t('login.password.label')}
              </label>
              <div class="password-input-wrap">
                <input
                  class="login-input login-input--password"
                  id="password"
                  name="password"
                  type={isPasswordVisible ? 'text' : 'password'}
                  autocomplete="current-password"
                  placeholder={t('login.password.placeholder')}
                  value={password}
                  onInput={onEdit(setPassword)}
                  aria-invalid={invalid}
                  disabled={isSubmitting}
                />
                <button
                  type="button"
                  class="password-visibility-toggle"
                  aria-label={isPasswordVisible ? t('login.password.hide') : t('login.password.show')}
                  aria-pressed={isPasswordVisible}
                  disabled={isSubmitting}
                  onClick={() => setPasswordVisible((visible) => !visible)}
                >
                  <Icon icon={isPasswordVisible ? faEyeSlash : faEye} />
                </button>
              </div>
            </div>
            <button
              type="button"
              class="forgot-password"
              disabled={isSubmitting}
              onClick={() => void openPortalPage(appConfig.resetPasswordUrl)}
            >
              {t('login.forgotPassword')}
            </button>
            <button type="submit" class="login-button" disabled={isSubmitting}>
              {isSubmitting ? (
                <>
                  <LoadingSpinner className="login-spinner" />
                  <span class="sr-only">{t('login.submittingSrOnly')}</span>
                </>
              ) : (
                t('login.submit')
              )}
            </button>
            <button
              type="button"
              class="register-button"
              disabled={isSubmitting}
              onClick={() => void openPortalPage(appConfig.logUpUrl)}
            >
              {t('login.register')}
            </button>
          </form>
        </div>
      </main>
      {errorMessage !== null ? (
        <NoticeCard
          title={t('login.error.noticeTitle')}
          description={errorMessage}
          dismissLabel={t('notice.dismiss.aria')}
          onDismiss={() => setErrorMessage(null)}
        />
      ) : null}
    </div>
  );
}
