import { describe, expect, it } from 'vitest';
import { translate } from '../shell/i18n/language';
import {
  addMarker,
  beatErrorText,
  confidencePercent,
  deleteMarker,
  deriveCutPlan,
  editMarker,
  isLowConfidence,
  listedClips,
  shownMarkers,
} from './beatEditorLogic';
import { BeatMixPlanError } from './beatPlanner';
import { eightSecondAnalysis } from './testBeats';

const analysis = eightSecondAnalysis;

describe('marker editing', () => {
  const auto = deriveCutPlan(analysis, 'standard', null);

  it('shows the automatic inner cuts until markers are edited, then the manual list', () => {
    expect(shownMarkers(null, auto.plan)).toEqual([1000, 2000, 3000, 4000, 5000, 6000, 7000]);
    expect(shownMarkers([2500], auto.plan)).toEqual([2500]);
    expect(shownMarkers(null, null)).toEqual([]);
  });

  it('moving a marker before its neighbour keeps the list order; the cut plan sorts and still passes', () => {
    const moved = editMarker([1000, 2000, 3000], 2, 1.5)!;
    expect(moved).toEqual([1000, 2000, 1500]);
    expect(deriveCutPlan(analysis, 'standard', moved).plan?.cutsMs).toEqual([0, 1000, 1500, 2000, 8000]);
  });

  it.each([[null], [''], ['abc']])('an edit to %o is ignored', (value) => {
    expect(editMarker([1000], 0, value as string | null)).toBeNull();
  });

  it('adds the typed seconds sorted in, or the playhead when nothing is typed', () => {
    expect(addMarker([1000, 3000], '2.005', 0, analysis)).toEqual([1000, 2005, 3000]);
    expect(addMarker([1000], '  ', 4321, analysis)).toEqual([1000, 4321]);
  });

  it.each([
    ['at playhead 0 with nothing typed', '', 0, analysis],
    ['at the end of the track', '8', 0, analysis],
    ['before the start', '-1', 0, analysis],
    ['without an analysis', '2', 0, null],
  ])('refuses a marker %s', (_name, typed, playhead, input) => {
    expect(addMarker([1000], typed, playhead, input)).toBeNull();
  });

  it('deleting every marker leaves an empty manual list, which warns "no beats" until reset', () => {
    const none = deleteMarker([1000], 0);
    expect(none).toEqual([]);
    expect(deriveCutPlan(analysis, 'standard', none)).toEqual({ plan: null, warningKey: 'beatMix.errorNoBeats' });
  });

  it('two markers closer than the pace allows warn without a plan', () => {
    expect(deriveCutPlan(analysis, 'gentle', [1000, 1500]).warningKey).toBe('beatMix.errorCuts');
  });
});

describe('what the page shows', () => {
  it.each([
    [0.34, true, 34],
    [0.35, false, 35],
    [0.875, false, 88],
  ])('confidence %s: low %s, shown as %s%', (confidence, low, percent) => {
    expect(isLowConfidence(confidence)).toBe(low);
    expect(confidencePercent(confidence)).toBe(percent);
  });

  it.each([
    ['a planner error with its detail', new BeatMixPlanError('material_too_short', '1.25s'), translate('beatMix.errorMaterial', { detail: '1.25s' })],
    ['a command error by its code', 'BEAT_ERROR::duration_limit::supported audio duration is 1 second to 30 minutes', translate('beatMix.errorDurationLimit')],
    ['another feature\'s code', new Error('FIXED_AUDIO_ERROR::audio_invalid::bad'), translate('beatMix.errorGeneric')],
    ['an unknown beat code', 'BEAT_ERROR::mystery::x', translate('beatMix.errorGeneric')],
  ])('%s', (_name, error, text) => {
    expect(beatErrorText(error, translate)).toBe(text);
  });

  it('a plan of 30 clips lists 25 and counts 5 more', () => {
    const { listed, more } = listedClips(Array.from({ length: 30 }, (_, i) => i));
    expect([listed.length, more]).toEqual([25, 5]);
  });
});
