// @vitest-environment happy-dom
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import type { IpcResponse } from '../../src/bridge/types';
import { useStoreProducts, type StoreProducts } from '../../src/state/useStoreProducts';

// A bridge whose product-list replies are settled by the test, one per request.
function installBridge() {
  const pending: Array<(reply: IpcResponse) => void> = [];
  (window as unknown as { app: unknown }).app = {
    product: { list: () => new Promise<IpcResponse>((resolve) => pending.push(resolve)) },
  };
  return pending;
}

const listReply = (products: unknown[]): IpcResponse => ({ ok: true, data: { products, totalresults: products.length }, error: null });
const failReply: IpcResponse = { ok: false, data: null, error: { code: 'API_NETWORK_ERROR', message: 'x' } };

function mountStore(): { current: StoreProducts } {
  const latest = {} as { current: StoreProducts };
  function Probe() {
    latest.current = useStoreProducts({ isMountedRef: { current: true }, t: (key) => key });
    return null;
  }
  const root = document.createElement('div');
  document.body.appendChild(root);
  act(() => render(h(Probe, null), root));
  return latest;
}

const settle = async (resolve: ((reply: IpcResponse) => void) | undefined, reply: IpcResponse) => {
  await act(async () => {
    resolve?.(reply);
    await new Promise((r) => setTimeout(r, 0));
  });
};

afterEach(() => {
  document.body.innerHTML = '';
});

describe('store product state across a sign-out reset', () => {
  it.each([
    ['a list', listReply([{ pid: 1 }])],
    ['a failure', failReply],
  ])('drops %s that arrives after the reset', async (_name, reply) => {
    const pending = installBridge();
    const store = mountStore();
    await act(async () => {
      void store.current.openStore('products');
    });
    expect(store.current.isStoreLoading).toBe(true);
    act(() => store.current.resetStoreState());
    await settle(pending[0], reply);
    expect(store.current).toMatchObject({
      storeProducts: [],
      isStoreLoading: false,
      storeLoadErrorMessage: null,
      storeBackView: 'home',
    });
  });

  it('lets a load started after the reset finish on its own, untouched by the earlier one', async () => {
    const pending = installBridge();
    const store = mountStore();
    await act(async () => {
      void store.current.openStore('home');
    });
    act(() => store.current.resetStoreState());
    await act(async () => {
      void store.current.openStore('home');
    });
    expect(pending).toHaveLength(2);

    await settle(pending[0], listReply([{ pid: 'old account' }]));
    expect(store.current.isStoreLoading).toBe(true);
    expect(store.current.storeProducts).toEqual([]);

    await settle(pending[1], listReply([{ pid: 'new account' }]));
    expect(store.current.isStoreLoading).toBe(false);
    expect(store.current.storeProducts).toEqual([{ pid: 'new account' }]);
  });
});
