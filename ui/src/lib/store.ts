// A small observable state container in the style of zustand: a store is a hook that
// selects a slice, plus getState/setState/subscribe for code outside the view tree.
import { useEffect, useReducer, useRef } from 'preact/hooks';

type Listener = () => void;
type SetState<T> = (partial: Partial<T> | ((s: T) => Partial<T>)) => void;

export interface StoreApi<T> {
  getState(): T;
  setState: SetState<T>;
  subscribe(listener: Listener): () => void;
}

export type UseStore<T> = {
  <S>(selector: (s: T) => S): S;
  (): T;
} & StoreApi<T>;

export function createStore<T extends object>(init: (set: SetState<T>, get: () => T) => T): UseStore<T> {
  let state: T;
  const listeners = new Set<Listener>();
  const getState = () => state;
  const setState: SetState<T> = (partial) => {
    const next = typeof partial === 'function' ? partial(state) : partial;
    state = { ...state, ...next };
    for (const l of [...listeners]) l();
  };
  const subscribe = (l: Listener) => {
    listeners.add(l);
    return () => {
      listeners.delete(l);
    };
  };
  state = init(setState, getState);

  function useStore<S>(selector?: (s: T) => S): S | T {
    const select = selector ?? ((s: T) => s as unknown as S);
    const [, force] = useReducer((n: number) => n + 1, 0);
    const selected = select(state);
    const last = useRef(selected);
    last.current = selected;
    useEffect(() => {
      const check = () => {
        if (!Object.is(select(state), last.current)) force(0);
      };
      const off = subscribe(check);
      check();
      return off;
      // The selector is re-read on every render; subscribing once is enough.
      // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);
    return selected;
  }
  return Object.assign(useStore as UseStore<T>, { getState, setState, subscribe });
}
