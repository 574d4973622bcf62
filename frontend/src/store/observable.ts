// One small observable store: a state object replaced on every change, and
// subscribers told after each change with the new and the previous state.

export type StoreListener<T> = (state: T, previous: T) => void;

export interface Store<T extends object> {
  get(): T;
  /** Merges `patch` (or what `update` returns from the current state) into the state. */
  set(patch: Partial<T> | ((state: T) => Partial<T>)): void;
  subscribe(listener: StoreListener<T>): () => void;
}

export function createStore<T extends object>(initial: T): Store<T> {
  let state = initial;
  const listeners = new Set<StoreListener<T>>();
  return {
    get: () => state,
    set(patch) {
      const change = typeof patch === 'function' ? patch(state) : patch;
      const previous = state;
      state = { ...state, ...change };
      for (const listener of [...listeners]) listener(state, previous);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}
