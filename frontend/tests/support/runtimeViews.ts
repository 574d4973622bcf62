// A runtime view of a connection to "Tokyo" that the traffic tests start from.
export const connectedToTokyo = {
  runtimeUiPhase: 'connected' as const,
  sessionActive: true,
  runtimeIntentRevision: 4,
  connectionStartedAt: 1_000,
  activeNodeId: 'Tokyo',
  lastTransitionAt: '2026-12-18T10:00:00Z',
};
