// Test support: what the native probe answers for a video of 320×180.
import type { WatermarkProbeResult } from './layers';

export const probeOf = (path: string): WatermarkProbeResult => ({
  input_path: path,
  duration_ms: 1000,
  width: 320,
  height: 180,
  fps: 25,
  rotation: 0,
  has_audio: false,
  preview_path: `/cache${path}.png`,
});
