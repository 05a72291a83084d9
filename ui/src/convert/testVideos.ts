// A probed video for the tool pages' tests: a one-minute 640×360 clip with sound.
import type { ProbedVideo } from '../tools/toolCommands';

export const probedVideo = (file_path: string, duration_ms = 60000): ProbedVideo => ({
  file_path,
  file_name: file_path.split('/').pop()!,
  duration_ms,
  width: 640,
  height: 360,
  fps: 30,
  file_size: 1000,
  video_codec: 'h264',
  audio_codec: 'aac',
  has_audio: true,
  suggested_output_dir: '/v',
});
