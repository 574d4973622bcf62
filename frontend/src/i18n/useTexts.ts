import { useEffect, useState } from 'preact/hooks';
import { subscribeTexts, t } from './state';

/** The translate function for a component; the component redraws when texts change. */
export function useTexts(): typeof t {
  const [, setVersion] = useState(0);
  useEffect(() => subscribeTexts(() => setVersion((version) => version + 1)), []);
  return t;
}
