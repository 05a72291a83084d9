// What a shot card shows and the whole shot record each of its controls writes.
import { AUDIO_MODES, TRANSITION_TYPES, TRIM_MODES } from '../records/constants';
import type { Asset, ProjectSnapshot, ShotGroup } from '../records/types';

const DEFAULT_SHOT_MS = 5000;

export function orderedShots(snapshot: ProjectSnapshot): ShotGroup[] {
  return snapshot.shot_groups
    .map((group, index) => ({ group, index }))
    .sort((a, b) => a.group.sort_order - b.group.sort_order || a.index - b.index)
    .map(({ group }) => group);
}

/** For every group, each of its links, enabled or not, as its material; links to missing materials are left out. */
export function cardMaterialsByGroup(snapshot: Pick<ProjectSnapshot, 'assets' | 'shot_asset_links'>): Map<string, Asset[]> {
  const byId = new Map(snapshot.assets.map((asset) => [asset.id, asset]));
  const out = new Map<string, Asset[]>();
  for (const link of snapshot.shot_asset_links) {
    const asset = byId.get(link.asset_id);
    if (!asset) continue;
    const list = out.get(link.shot_group_id);
    if (list) list.push(asset);
    else out.set(link.shot_group_id, [asset]);
  }
  return out;
}

/** Every link of the group, enabled or not, as its material; links to missing materials are left out. */
export function cardMaterials(snapshot: ProjectSnapshot, shotGroupId: string): Asset[] {
  return cardMaterialsByGroup(snapshot).get(shotGroupId) ?? [];
}

export function hasVoiceover(group: ShotGroup): boolean {
  return Boolean(group.voiceover_path);
}

export function withDurationSwitch(group: ShotGroup, on: boolean, maxMs: number | null): ShotGroup {
  const empty = group.shot_duration_ms === null || group.shot_duration_ms === undefined;
  const fill = empty && maxMs !== null ? Math.min(DEFAULT_SHOT_MS, maxMs) : group.shot_duration_ms;
  return { ...group, shot_duration_enabled: on, shot_duration_ms: fill ?? null };
}

/** An empty or non-numeric entry writes nothing (null). */
export function withDurationSeconds(group: ShotGroup, seconds: number | string | null | undefined): ShotGroup | null {
  if (seconds === null || seconds === undefined || seconds === '') return null;
  const value = typeof seconds === 'number' ? seconds : Number(seconds);
  if (!Number.isFinite(value)) return null;
  return { ...group, shot_duration_ms: Math.round(value * 1000) };
}

export function durationOverMaximum(group: ShotGroup, maxMs: number | null): boolean {
  return !hasVoiceover(group) && maxMs !== null && (group.shot_duration_ms ?? 0) > maxMs;
}

/** Any stored value other than `random` (the native `original` too) reads as "from start". */
export function trimChoice(group: ShotGroup): string {
  return group.trim_mode === TRIM_MODES.random ? TRIM_MODES.random : TRIM_MODES.fromStart;
}

export function audioChoice(group: ShotGroup): string {
  return hasVoiceover(group) ? AUDIO_MODES.mute : group.audio_mode;
}

export function isVideoTransition(type: string): boolean {
  return type === 'fade' || type === 'xfade' || type === TRANSITION_TYPES.dissolve || type === TRANSITION_TYPES.dissolveAudio;
}

export function isAudioTransition(type: string): boolean {
  return type === 'fade' || type === 'xfade' || type === TRANSITION_TYPES.crossfade || type === TRANSITION_TYPES.dissolveAudio;
}

export function transitionTypeFor(video: boolean, audio: boolean): string {
  if (video && audio) return TRANSITION_TYPES.dissolveAudio;
  if (video) return TRANSITION_TYPES.dissolve;
  if (audio) return TRANSITION_TYPES.crossfade;
  return TRANSITION_TYPES.none;
}

export const PICTURE_CHOICES = { direct: 'direct', dissolve: 'dissolve' } as const;
export const SOUND_CHOICES = { direct: 'direct', fade: 'fade' } as const;

export function pictureChoice(group: ShotGroup): string {
  return isVideoTransition(group.transition_type) ? PICTURE_CHOICES.dissolve : PICTURE_CHOICES.direct;
}

export function soundChoice(group: ShotGroup): string {
  return !hasVoiceover(group) && isAudioTransition(group.transition_type) ? SOUND_CHOICES.fade : SOUND_CHOICES.direct;
}

export function withPictureChoice(group: ShotGroup, choice: string): ShotGroup {
  const type = transitionTypeFor(choice === PICTURE_CHOICES.dissolve, isAudioTransition(group.transition_type));
  return { ...group, transition_type: type };
}

export function withSoundChoice(group: ShotGroup, choice: string): ShotGroup {
  const type = transitionTypeFor(isVideoTransition(group.transition_type), choice === SOUND_CHOICES.fade);
  return { ...group, transition_type: type };
}

/** Whole milliseconds: the record holds an integer. */
export function withTransitionDuration(group: ShotGroup, ms: number | null | undefined): ShotGroup {
  return { ...group, transition_duration_ms: typeof ms === 'number' && Number.isFinite(ms) ? Math.round(ms) : 0 };
}

export interface VoiceoverProbe {
  file_path: string;
  file_name: string;
  duration_ms: number;
}

export function withVoiceover(group: ShotGroup, probe: VoiceoverProbe): ShotGroup {
  return {
    ...group,
    voiceover_path: probe.file_path,
    voiceover_name: probe.file_name,
    voiceover_duration_ms: probe.duration_ms,
    shot_duration_enabled: true,
    shot_duration_ms: probe.duration_ms,
  };
}

export function withoutVoiceover(group: ShotGroup): ShotGroup {
  return { ...group, voiceover_path: null, voiceover_name: null, voiceover_duration_ms: null };
}

/** Seconds with one decimal, as the maximum note and the range message show them. */
export function secondsText(ms: number): string {
  return (ms / 1000).toFixed(1);
}
