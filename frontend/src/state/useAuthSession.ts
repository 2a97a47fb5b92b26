import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import type { MutableRef } from 'preact/hooks';
import type { ClientAnnouncementReply, IpcResponse, VersionControlReply } from '../bridge/types';
import {
  isReauthErrorCode,
  normalizeLoginData,
  normalizeSessionPackages,
  normalizeSessionSummary,
  type AuthState,
  type LoginUser,
  type SessionPackagesState,
} from './session';

export const SESSION_REFRESH_SUCCESS_MS = 2000;

export interface RefreshOptions {
  checkRuntimeConfigChange?: boolean;
  showDueInvoiceNotice?: boolean;
}

export interface AuthSessionInputs {
  isMountedRef: MutableRef<boolean>;
  onApplyAuthenticatedSelectionState: (state: SessionPackagesState) => void;
  onStartupAutoConnect: () => void | Promise<unknown>;
  onResetApplicationState: () => void;
  onRuntimeConfigChanged: () => void;
  onDueInvoicesDetected: (count: number) => void;
  onStartupVersionControlDetected: (reply: VersionControlReply) => Promise<boolean>;
  onStartupClientAnnouncementDetected: (reply: ClientAnnouncementReply) => Promise<void> | void;
}

export interface AuthSession {
  authState: AuthState;
  currentUser: LoginUser | null;
  handleLoginSuccess: (reply: unknown) => void;
  handleLogout: () => Promise<void>;
  isAuthenticated: boolean;
  isBootstrapping: boolean;
  isSessionRefreshSucceeded: boolean;
  isSessionRefreshing: boolean;
  purchasableProducts: unknown[];
  refreshSessionInBackground: (options?: RefreshOptions) => Promise<boolean>;
}

// Swallows a rejected bridge call: the caller treats it as "no reply".
async function settle<T>(call: () => Promise<IpcResponse<T>> | undefined): Promise<IpcResponse<T> | null> {
  try {
    return (await call()) ?? null;
  } catch {
    return null;
  }
}

export function useAuthSession(inputs: AuthSessionInputs): AuthSession {
  const { isMountedRef } = inputs;
  const inputsRef = useRef(inputs);
  inputsRef.current = inputs;

  const [authState, setAuthStateValue] = useState<AuthState>('bootstrapping');
  const [currentUser, setCurrentUser] = useState<LoginUser | null>(null);
  const [purchasableProducts, setPurchasableProducts] = useState<unknown[]>([]);
  const [isSessionRefreshing, setSessionRefreshing] = useState(false);
  const [isSessionRefreshSucceeded, setSessionRefreshSucceeded] = useState(false);

  const authStateRef = useRef<AuthState>('bootstrapping');
  const refreshInFlightRef = useRef(false);
  const knownHashRef = useRef<string | null>(null);
  const successTimerRef = useRef<ReturnType<typeof setTimeout> | null>(null);
  const startupRef = useRef({ restoredFromCache: false, shouldRunStartupTasks: false });
  const bootstrapReportedRef = useRef(false);

  const setAuthState = useCallback((next: AuthState) => {
    authStateRef.current = next;
    setAuthStateValue(next);
  }, []);

  const clearSuccessTimer = useCallback(() => {
    if (successTimerRef.current) {
      clearTimeout(successTimerRef.current);
      successTimerRef.current = null;
    }
  }, []);

  const applySummary = useCallback((data: unknown) => {
    const summary = normalizeSessionSummary(data);
    setCurrentUser(summary.user);
    setPurchasableProducts(summary.purchasableProducts);
    return summary;
  }, []);

  const applyPackages = useCallback((data: unknown): boolean => {
    if (data === null || data === undefined) {
      knownHashRef.current = null;
      inputsRef.current.onApplyAuthenticatedSelectionState({ dynamicRateCases: {}, packages: [], serverTimezone: null });
      return false;
    }
    const packages = normalizeSessionPackages(data);
    knownHashRef.current = packages.packagesHash;
    inputsRef.current.onApplyAuthenticatedSelectionState({
      dynamicRateCases: packages.dynamicRateCases,
      packages: packages.packages,
      serverTimezone: packages.serverTimezone,
    });
    return true;
  }, []);

  const handleLogout = useCallback(async () => {
    await settle(() => window.app?.auth.logout());
    if (!isMountedRef.current) return;
    clearSuccessTimer();
    setCurrentUser(null);
    setPurchasableProducts([]);
    setSessionRefreshing(false);
    setSessionRefreshSucceeded(false);
    knownHashRef.current = null;
    setAuthState('anonymous');
    inputsRef.current.onResetApplicationState();
  }, [isMountedRef, clearSuccessTimer, setAuthState]);

  const refreshSessionInBackground = useCallback(
    async (options: RefreshOptions = {}): Promise<boolean> => {
      if (refreshInFlightRef.current) return false;
      refreshInFlightRef.current = true;
      clearSuccessTimer();
      setSessionRefreshSucceeded(false);
      setSessionRefreshing(true);

      let ok = false;
      let lost = false;
      try {
        const app = window.app;
        if (!app) throw new Error('bridge unavailable');
        const reply =
          options.checkRuntimeConfigChange === true
            ? await app.auth.refreshSessionSummary({ checkRuntimeConfigChange: true })
            : await app.auth.refreshSessionSummary();
        if (!isMountedRef.current) return false;
        if (reply.ok) {
          ok = true;
          const summary = applySummary(reply.data);
          if (summary.packagesHash !== knownHashRef.current) {
            const packagesReply = await app.auth.getSessionPackages();
            if (!isMountedRef.current) return false;
            if (packagesReply.ok) {
              ok = applyPackages(packagesReply.data);
            } else {
              ok = false;
              lost = isReauthErrorCode(packagesReply.error?.code);
            }
          } else {
            knownHashRef.current = summary.packagesHash;
          }
          if (ok) {
            setAuthState('verified');
            const data = (reply.data ?? {}) as Record<string, unknown>;
            if (data.runtimeConfigChanged === true) inputsRef.current.onRuntimeConfigChanged();
            if (options.showDueInvoiceNotice === true) {
              const user = data.user as Record<string, unknown> | null | undefined;
              const due = user && typeof user === 'object' ? user.numDueInvoices : undefined;
              if (typeof due === 'number' && Number.isFinite(due)) {
                const count = Math.max(0, Math.trunc(due));
                if (count > 0) inputsRef.current.onDueInvoicesDetected(count);
              }
            }
          }
        } else {
          lost = isReauthErrorCode(reply.error?.code);
        }
      } catch {
        ok = false;
        lost = false;
      } finally {
        refreshInFlightRef.current = false;
        if (isMountedRef.current) setSessionRefreshing(false);
      }

      if (!isMountedRef.current) return false;
      if (ok) {
        setSessionRefreshSucceeded(true);
        successTimerRef.current = setTimeout(() => {
          successTimerRef.current = null;
          if (isMountedRef.current) setSessionRefreshSucceeded(false);
        }, SESSION_REFRESH_SUCCESS_MS);
        return true;
      }
      if (lost) {
        setAuthState('reauth-required');
        await handleLogout();
      }
      return false;
    },
    [isMountedRef, clearSuccessTimer, applySummary, applyPackages, setAuthState, handleLogout],
  );

  const handleLoginSuccess = useCallback(
    (replyData: unknown) => {
      const login = normalizeLoginData(replyData);
      setCurrentUser(login.user);
      setPurchasableProducts(login.purchasableProducts);
      knownHashRef.current = login.packagesHash;
      inputsRef.current.onApplyAuthenticatedSelectionState({
        dynamicRateCases: login.dynamicRateCases,
        packages: login.packages,
        serverTimezone: login.serverTimezone,
      });
      setAuthState('verified');
    },
    [setAuthState],
  );

  // Start-up restore: the cached session, read from the native side only.
  useEffect(() => {
    let cancelled = false;
    const live = () => !cancelled && isMountedRef.current;
    (async () => {
      let shouldRefresh = false;
      let restored = false;
      const consume = await settle(() => window.app?.consumeStartupAutoRefresh());
      if (!live()) return;
      shouldRefresh = Boolean(consume?.ok && consume.data?.shouldRefresh === true);

      const summary = await settle(() => window.app?.auth.getSessionSummary());
      if (!live()) return;
      if (summary?.ok && summary.data) {
        const packages = await settle(() => window.app?.auth.getSessionPackages());
        if (!live()) return;
        if (packages?.ok && packages.data) {
          applySummary(summary.data);
          if (applyPackages(packages.data)) {
            restored = true;
            setAuthState('cached');
          }
        }
      }
      startupRef.current = { restoredFromCache: restored, shouldRunStartupTasks: shouldRefresh };
      if (authStateRef.current === 'bootstrapping') setAuthState('anonymous');
    })().catch(() => {
      if (live() && authStateRef.current === 'bootstrapping') setAuthState('anonymous');
    });
    return () => {
      cancelled = true;
    };
  }, [isMountedRef, applySummary, applyPackages, setAuthState]);

  const isBootstrapping = authState === 'bootstrapping';

  // Start-up report, then the start-up tasks: once per page life.
  useEffect(() => {
    if (isBootstrapping || bootstrapReportedRef.current) return undefined;
    bootstrapReportedRef.current = true;
    let cancelled = false;
    const live = () => !cancelled && isMountedRef.current;
    (async () => {
      void settle(() => window.app?.notifyBootstrapComplete());
      const { restoredFromCache, shouldRunStartupTasks } = startupRef.current;
      if (!restoredFromCache || !shouldRunStartupTasks) return;

      if (!live()) return;
      if (!(await refreshSessionInBackground({ showDueInvoiceNotice: true }))) return;

      if (!live()) return;
      const version = await settle(() => window.app?.getVersionControl());
      if (!live()) return;
      if (version?.ok && version.data) {
        const goOn = await inputsRef.current.onStartupVersionControlDetected(version.data);
        if (!goOn) return;
      }

      if (!live()) return;
      const announcement = await settle(() => window.app?.getClientAnnouncement());
      if (!live()) return;
      if (announcement?.ok && announcement.data) {
        await inputsRef.current.onStartupClientAnnouncementDetected(announcement.data);
      }

      if (!live()) return;
      const settings = await settle(() => window.app?.settings.get());
      if (!live()) return;
      if (!settings?.ok || !settings.data || settings.data.autoConnect !== true) return;
      await inputsRef.current.onStartupAutoConnect();
    })().catch(() => undefined);
    return () => {
      cancelled = true;
    };
    // Runs when the bootstrap ends; later renders must not restart the chain.
  }, [isBootstrapping]);

  useEffect(() => () => clearSuccessTimer(), [clearSuccessTimer]);

  return {
    authState,
    currentUser,
    handleLoginSuccess,
    handleLogout,
    isAuthenticated: authState === 'cached' || authState === 'verified',
    isBootstrapping,
    isSessionRefreshSucceeded,
    isSessionRefreshing,
    purchasableProducts,
    refreshSessionInBackground,
  };
}
