// An analysis of an 8-second track with a beat every second, for the beat page's tests.
import type { BeatAnalysis } from './beatTypes';

export const eightSecondAnalysis: BeatAnalysis = {
  analyzer_version: 1,
  duration_ms: 8000,
  bpm: 120,
  confidence: 0.9,
  beat_ms: [1000, 2000, 3000, 4000, 5000, 6000, 7000],
  downbeat_ms: [],
  kick_ms: [],
};
