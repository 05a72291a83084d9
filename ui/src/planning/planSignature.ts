import type { CombinationPlanItem, ProjectSnapshot } from '../records/types';
import { combinationSignature } from './canonicalJson';

/** The digest that identifies a plan's content: shots, title, music, voice-over trims and settings version. */
export function planSignature(snapshot: ProjectSnapshot, plan: CombinationPlanItem): Promise<string> {
  const groupIds = plan.shots.map((shot) => shot.shot_group_id);
  const voiced = plan.shots.some((shot) => !!shot.voiceover_path);
  return combinationSignature({
    project_id: snapshot.project.id,
    shot_group_ids: groupIds,
    asset_ids: plan.shots.map((shot) => shot.asset_id),
    shot_order: groupIds,
    title: plan.title,
    background_music_id: plan.music_asset_id ?? null,
    trim_params: voiced
      ? plan.shots.map((shot) => ({
          voiceover_path: shot.voiceover_path,
          voiceover_duration_ms: shot.voiceover_duration_ms,
          video_segments: shot.video_segments,
        }))
      : undefined,
    global_config_version: snapshot.global_settings.version,
  });
}
