// Plans for the tests of the fixed-audio store and its tasks.
import type { BeatPlan } from './beatTypes';

const NOW = '2026-03-01T10:00:00.000Z';

export const track = { id: 'a1', file_path: '/m/voice.mp3', file_name: 'voice.mp3', duration_ms: 5000, preview_path: '/p.mp3' };

export function beatPlanFixture(index = 1): BeatPlan {
  return {
    id: `plan-${index}`,
    index,
    kind: 'beat',
    mode: 'unordered',
    seed: `s:${index - 1}`,
    audio: { ...track },
    aspect_ratio: '9:16',
    fit_mode: 'cover',
    clips: [
      {
        material_id: 'm1',
        source_path: '/v/a.mp4',
        source_name: 'a.mp4',
        source_width: 640,
        source_height: 360,
        start_ms: 0,
        end_ms: 5000,
        duration_ms: 5000,
        order: 0,
        shot_id: null,
        shot_name: null,
        source_usable_duration_ms: 8000,
        trimmed_to_audio_end: true,
      },
    ],
    total_duration_ms: 5000,
    created_at: NOW,
  };
}

