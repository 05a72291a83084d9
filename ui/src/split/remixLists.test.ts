import { describe, expect, it } from 'vitest';
import type { RecomposePlan, SplitVideoInfo } from './splitTypes';
import { mergeMaterials, mergeMusic, usageRange } from './remixLists';

const m = (path: string, duration_ms = 1000): SplitVideoInfo => ({
  file_path: path,
  file_name: path.slice(path.lastIndexOf('/') + 1),
  duration_ms,
  width: 1,
  height: 1,
  fps: 30,
  has_audio: true,
});

describe('remix lists', () => {
  it('keeps one material per path, refreshed in place', () => {
    expect(mergeMaterials([m('/a'), m('/b')], [m('/a', 5), m('/c')])).toEqual([m('/a', 5), m('/b'), m('/c')]);
    expect(mergeMusic(['/x.mp3', '/y.mp3'], ['/y.mp3', '/z.mp3', '/X.mp3'])).toEqual(['/x.mp3', '/y.mp3', '/z.mp3', '/X.mp3']);
  });

  it('counts uses of each source file name across the plans', () => {
    const clip = (name: string) => ({ input_path: `/v/${name}`, file_name: name, start_ms: 0, end_ms: 1, duration_ms: 1, has_audio: true });
    const plans: RecomposePlan[] = [
      { index: 1, target_duration_ms: 1, estimated_duration_ms: 1, clips: [clip('a'), clip('b'), clip('a')] },
      { index: 2, target_duration_ms: 1, estimated_duration_ms: 1, clips: [clip('a')] },
    ];
    expect(usageRange(plans)).toEqual({ min: 1, max: 3 });
    expect(usageRange([])).toBeNull();
  });
});
