import { useEffect, useRef, useState } from 'preact/hooks';
import type { MutableRef } from 'preact/hooks';
import { appConfig } from '../config/appConfig';
import type { TextLookup } from '../i18n/I18nProvider';
import { applyThemeAppearance, resolveThemeColor } from './theme';

export interface NodeListFallbackText {
  unnamedNode: string;
  noTag: string;
}

export interface RendererEnvironment {
  isMountedRef: MutableRef<boolean>;
  isRendererVisible: boolean;
  nodeListFallbackTextRef: MutableRef<NodeListFallbackText>;
}

// The live value: handlers must not trust the one captured at the last render.
export function documentVisible(): boolean {
  return typeof document === 'undefined' || document.visibilityState === 'visible';
}

export function useRendererEnvironment({ t }: { t: TextLookup }): RendererEnvironment {
  const isMountedRef = useRef(false);
  const [isRendererVisible, setRendererVisible] = useState(documentVisible);
  const nodeListFallbackTextRef = useRef<NodeListFallbackText>({
    unnamedNode: t('node.unnamed'),
    noTag: t('node.noTag'),
  });
  nodeListFallbackTextRef.current = { unnamedNode: t('node.unnamed'), noTag: t('node.noTag') };

  useEffect(() => {
    isMountedRef.current = true;
    const onVisibility = () => setRendererVisible(documentVisible());
    onVisibility();
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      isMountedRef.current = false;
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, []);

  useEffect(() => {
    document.title = appConfig.appName;
    const app = window.app;
    if (!app) return;
    app.settings.get().then(
      (reply) => {
        if (!reply.ok || !reply.data || !isMountedRef.current) return;
        const color = resolveThemeColor(String(reply.data.themeColor));
        if (color) applyThemeAppearance(color, reply.data.theme);
      },
      () => undefined,
    );
  }, []);

  return { isMountedRef, isRendererVisible, nodeListFallbackTextRef };
}

export function useAppFocusAttribute(signedIn: boolean): void {
  useEffect(() => {
    const root = document.documentElement;
    const value = signedIn ? 'workspace' : 'login';
    root.setAttribute('data-app-focus', value);
    return () => {
      if (root.getAttribute('data-app-focus') === value) root.removeAttribute('data-app-focus');
    };
  }, [signedIn]);
}
