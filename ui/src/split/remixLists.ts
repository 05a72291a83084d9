// Material Remix's lists: materials and music kept once per path, and how often each source is used.
import type { RecomposePlan, SplitVideoInfo } from './splitTypes';

/** Appended with one entry per exact path; a path present keeps its place and takes the fresh record. */
export function mergeMaterials(old: readonly SplitVideoInfo[], added: readonly SplitVideoInfo[]): SplitVideoInfo[] {
  const out = [...old];
  for (const m of added) {
    const at = out.findIndex((x) => x.file_path === m.file_path);
    if (at >= 0) out[at] = m;
    else out.push(m);
  }
  return out;
}

/** Music paths appended once each, paths compared by their exact text. */
export function mergeMusic(old: readonly string[], added: readonly string[]): string[] {
  const out = [...old];
  for (const p of added) {
    const at = out.indexOf(p);
    if (at >= 0) out[at] = p;
    else out.push(p);
  }
  return out;
}

/** Smallest and largest number of uses of a source file name across the plans. */
export function usageRange(plans: readonly RecomposePlan[]): { min: number; max: number } | null {
  const counts = new Map<string, number>();
  for (const p of plans) for (const c of p.clips) counts.set(c.file_name, (counts.get(c.file_name) ?? 0) + 1);
  if (counts.size === 0) return null;
  const values = [...counts.values()];
  return { min: Math.min(...values), max: Math.max(...values) };
}
