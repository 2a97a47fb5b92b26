import { useCallback, useRef, useState } from 'preact/hooks';
import type { MutableRef } from 'preact/hooks';
import type { TextLookup } from '../i18n/I18nProvider';
import { formatAppError } from '../notices/formatAppError';

export type StoreBackView = 'home' | 'products';

export interface StoreProducts {
  isStoreLoading: boolean;
  loadStoreProducts: () => Promise<void>;
  openStore: (backView: StoreBackView) => Promise<void>;
  resetStoreState: () => void;
  storeBackView: StoreBackView;
  storeLoadErrorMessage: string | null;
  storeProducts: unknown[];
}

export function useStoreProducts({ isMountedRef, t }: { isMountedRef: MutableRef<boolean>; t: TextLookup }): StoreProducts {
  const [storeProducts, setStoreProducts] = useState<unknown[]>([]);
  const [isStoreLoading, setStoreLoading] = useState(false);
  const [storeLoadErrorMessage, setStoreLoadErrorMessage] = useState<string | null>(null);
  const [storeBackView, setStoreBackView] = useState<StoreBackView>('home');
  const loadRef = useRef<Promise<void> | null>(null);
  // Bumped by a reset: a load started before it (a sign-out, say) must not
  // write its late result into the fresh state.
  const generationRef = useRef(0);
  const tRef = useRef(t);
  tRef.current = t;

  const loadStoreProducts = useCallback((): Promise<void> => {
    if (loadRef.current) return loadRef.current;
    setStoreLoading(true);
    setStoreLoadErrorMessage(null);
    const generation = generationRef.current;
    const isCurrent = () => isMountedRef.current && generationRef.current === generation;
    let run: Promise<void> | null = null;
    run = (async () => {
      // Let `run` be stored before any outcome is handled.
      await Promise.resolve();
      try {
        const app = window.app;
        if (!app) throw new Error('bridge unavailable');
        const reply = await app.product.list();
        if (!isCurrent()) return;
        if (reply.ok) {
          const products = reply.data?.products;
          setStoreProducts(Array.isArray(products) ? products : []);
          setStoreLoadErrorMessage(null);
        } else {
          setStoreProducts([]);
          setStoreLoadErrorMessage(formatAppError(reply.error, { t: tRef.current }));
        }
      } catch {
        if (!isCurrent()) return;
        setStoreProducts([]);
        setStoreLoadErrorMessage(tRef.current('app.error.loadProductsFailed'));
      } finally {
        if (loadRef.current === run) loadRef.current = null;
        if (isCurrent()) setStoreLoading(false);
      }
    })();
    loadRef.current = run;
    return run as Promise<void>;
  }, [isMountedRef]);

  const openStore = useCallback(
    (backView: StoreBackView) => {
      setStoreBackView(backView);
      return loadStoreProducts();
    },
    [loadStoreProducts],
  );

  const resetStoreState = useCallback(() => {
    generationRef.current += 1;
    loadRef.current = null;
    setStoreProducts([]);
    setStoreLoading(false);
    setStoreLoadErrorMessage(null);
    setStoreBackView('home');
  }, []);

  return { isStoreLoading, loadStoreProducts, openStore, resetStoreState, storeBackView, storeLoadErrorMessage, storeProducts };
}
