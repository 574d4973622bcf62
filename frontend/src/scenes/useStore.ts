import { useEffect, useState } from 'preact/hooks';
import type { Store } from '../store/observable';

/** A value read from a store; the component redraws when it changes. */
export function useStore<T extends object, V>(store: Store<T>, select: (state: T) => V): V {
  const [value, setValue] = useState(() => select(store.get()));
  useEffect(() => {
    setValue(select(store.get()));
    return store.subscribe((state) => setValue(() => select(state)));
  }, [store]);
  return value;
}
