// The page's own timing marks (the User Timing buffer, `performance.mark`),
// which the start-up and connect benchmarks read back: the first answer of
// each command, the steps of a connect press and each change of the runtime
// status an event brought. Marks never change what the page does; where the
// buffer is missing they are skipped.

const answeredOnce = new Set<string>();

export function markTiming(name: string): void {
  try {
    if (typeof performance !== 'undefined' && typeof performance.mark === 'function') performance.mark(`pyrrox:${name}`);
  } catch {
    // a page without user timing keeps working
  }
}

/** Marks "answered:<command>" the first time the command answers in this page. */
export function markFirstAnswer(command: string): void {
  if (answeredOnce.has(command)) return;
  answeredOnce.add(command);
  markTiming(`answered:${command}`);
}
