// The open project as one working copy: loaded at start, edited in memory, saved on request.
import { create } from 'zustand';
import { MIXCONFIG_FORMAT, MIXCONFIG_FORMAT_VERSION, newShotAssetLink } from '../records/constants';
import type {
  Asset,
  AssetMutexRule,
  AssetTags,
  CombinationPlanItem,
  CombinationRuleConfig,
  GlobalSettings,
  MusicAsset,
  ProjectSnapshot,
  ShotAssetLink,
  ShotGroup,
} from '../records/types';
import { planSignature } from '../planning/planSignature';
import { downloadJsonInBrowser } from '../shell/browserMode';
import { translate } from '../shell/i18n/language';
import { type DialogFilter, errorMessage, isDesktopShell, nowIso, openFileDialog, saveFileDialog } from '../shell/ipc';
import {
  type EnvironmentReport,
  type ExportedFileInfo,
  bootstrapFreshProjectSession,
  clearProjectWorkspace,
  createShotGroup,
  deleteShotGroup,
  duplicateShotGroup,
  exportFullProject,
  exportProjectConfig,
  getEnvironmentReport,
  importFullProject,
  importProjectConfig,
  listDuplicateCandidates,
  listExportRecords,
  listRenderJobs,
  reorderShotGroups,
  saveMusicLibraryState,
  saveProject,
  updateShotGroup,
} from './projectCommands';
import {
  type ReorderPosition,
  type SnapshotChange,
  dropPoolAsset,
  ensurePoolLinks,
  newLocalShotGroup,
  planUsesPair,
  poolReplacement,
  renumberShotGroups,
  reorderedShotGroups,
  shortestPoolMaterialMs,
  updateSnapshot,
} from './snapshotEdits';
import { parseTitleCsv } from './titleCsv';

export const EXPORT_CANCELLED = '已取消导出';
export const IMPORT_CANCELLED = '已取消导入';
export const PACKAGE_EXPORT_NEEDS_DESKTOP = '完整项目包只能在桌面软件中导出';
export const CONFIG_IMPORT_NEEDS_DESKTOP = '导入项目配置需要使用桌面软件';
export const PACKAGE_IMPORT_NEEDS_DESKTOP = '导入完整项目包需要使用桌面软件';
export const NOT_BUILT_YET = '该功能尚未提供';

const CONFIG_FILTER: DialogFilter = { name: 'Vantrel配置', extensions: ['mixconfig'] };
const PACKAGE_FILTER: DialogFilter = { name: 'Vantrel完整项目包', extensions: ['mixproject'] };

export interface RenderResult {
  output_path: string;
  signature: string;
  cached: boolean;
  ffmpeg_log: string;
}

export interface PreviewHistoryEntry {
  plan: CombinationPlanItem;
  output: RenderResult | null;
}

export interface BootstrapOutcome {
  /** Set when the repaired snapshot could not be saved: the repair then waits for the next save. */
  repairSaveError: string | null;
}

export interface ProjectState {
  activePage: string;
  snapshot: ProjectSnapshot | null;
  environment: EnvironmentReport | null;
  loading: boolean;
  dirty: boolean;
  selectedShotId: string | null;
  previewSeed: number;
  previewPlan: CombinationPlanItem | null;
  previewOutput: RenderResult | null;
  previewHistory: PreviewHistoryEntry[];
  previewHistoryIndex: number;
  previewLoading: boolean;
  importResult: unknown;
  importProgress: unknown;
  musicImportResult: unknown;
  renderJobs: unknown[];
  exportRecords: unknown[];
  duplicateCandidates: unknown[];
  queueRunning: boolean;
  queueStopping: boolean;
  lastDiversitySummary: unknown;

  setActivePage: (page: string) => void;
  bootstrap: () => Promise<BootstrapOutcome>;
  clearShotConfiguration: () => Promise<void>;
  /** Resolves true when a save happened, false when there was nothing to save. */
  saveDraft: () => Promise<boolean>;
  updateProjectName: (name: string) => void;
  addShot: () => Promise<void>;
  updateShot: (group: ShotGroup) => Promise<void>;
  deleteShot: (id: string) => Promise<void>;
  duplicateShot: (id: string) => Promise<void>;
  reorderShots: (movedId: string, targetId: string, position?: ReorderPosition) => Promise<void>;
  selectShot: (id: string | null) => void;
  exportConfig: () => Promise<ExportedFileInfo | null>;
  exportPackage: () => Promise<ExportedFileInfo | null>;
  importConfig: () => Promise<void>;
  importPackage: () => Promise<string>;

  updateGlobalSettings: (partial: Partial<GlobalSettings>) => void;
  updateAssetTags: (assetId: string, tags: AssetTags) => void;
  updateAssetFlags: (assetId: string, partial: Partial<Asset>) => void;
  attachAssetToShot: (shotGroupId: string, assetId: string) => void;
  removeAssetFromShot: (shotGroupId: string, assetId: string) => void;
  updateShotAssetLink: (shotGroupId: string, assetId: string, partial: Partial<ShotAssetLink>) => void;
  updateMusicAsset: (musicId: string, partial: Partial<MusicAsset>) => void;
  removeMusicAsset: (musicId: string) => Promise<void>;
  clearMusicAssets: () => Promise<void>;
  updateRuleConfig: (partial: Partial<CombinationRuleConfig>) => void;
  addTitlesFromCsv: (text: string) => void;
  addMutexRule: (leftAssetId: string, rightAssetId: string) => void;
  addBindingRule: (assetId: string, tagType: string, tagValue: string) => void;

  /** Plan generation and previews arrive with their own pages. */
  generatePlans: () => Promise<unknown>;
  generateRandomPreview: () => Promise<RenderResult | null>;
}

type StateFields = Omit<ProjectState, { [K in keyof ProjectState]: ProjectState[K] extends Function ? K : never }[keyof ProjectState]>;

export function initialProjectState(): StateFields {
  return {
    activePage: 'editor',
    snapshot: null,
    environment: null,
    loading: false,
    dirty: false,
    selectedShotId: null,
    previewSeed: Date.now(),
    previewPlan: null,
    previewOutput: null,
    previewHistory: [],
    previewHistoryIndex: -1,
    previewLoading: false,
    importResult: null,
    importProgress: null,
    musicImportResult: null,
    renderJobs: [],
    exportRecords: [],
    duplicateCandidates: [],
    queueRunning: false,
    queueStopping: false,
    lastDiversitySummary: null,
  };
}

function clearedPreview() {
  return { previewPlan: null, previewOutput: null, previewHistory: [] as PreviewHistoryEntry[], previewHistoryIndex: -1 };
}

function firstPath(chosen: string | string[] | null): string | null {
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  return path ? path : null;
}

function openOneFile(filter: DialogFilter) {
  return openFileDialog({ multiple: false, directory: false, filters: [filter] }).then(firstPath);
}

function maps<T extends { id: string }>(list: T[], id: string, change: (item: T) => T): T[] {
  return list.map((item) => (item.id === id ? change(item) : item));
}

export function createProjectStore() {
  return create<ProjectState>()((set, get) => {
    /** An in-memory edit: nothing without a snapshot, otherwise the change and `dirty`. */
    const edit = (change: SnapshotChange, extra?: (state: ProjectState) => Partial<ProjectState>) =>
      set((state) =>
        state.snapshot ? { snapshot: updateSnapshot(state.snapshot, change), dirty: true, ...extra?.(state) } : {},
      );

    /** Computed from the state read at the start; the music state is stored before the snapshot changes. */
    const removeMusic = async (removes: (music: MusicAsset) => boolean, skipWhenEmpty: boolean) => {
      const snapshot = get().snapshot;
      if (!snapshot) return;
      if (skipWhenEmpty && snapshot.music_assets.length === 0) return;
      const removed = new Set(snapshot.music_assets.filter(removes).map((music) => music.id));
      const wasRemoved = (id: string | null) => id !== null && removed.has(id);
      const now = nowIso();
      const settings = snapshot.global_settings;
      let next: ProjectSnapshot = {
        ...snapshot,
        music_assets: snapshot.music_assets.filter((music) => !removed.has(music.id)),
        global_settings: wasRemoved(settings.music_asset_id)
          ? { ...settings, music_asset_id: null, version: settings.version + 1 }
          : settings,
        combination_plans: snapshot.combination_plans.map((plan) =>
          wasRemoved(plan.music_asset_id) ? { ...plan, music_asset_id: null, music_name: '', updated_at: now } : plan,
        ),
      };
      const changed = new Set(
        snapshot.combination_plans.filter((plan) => wasRemoved(plan.music_asset_id)).map((plan) => plan.id),
      );
      const signedPlans = await Promise.all(
        next.combination_plans.map(async (plan) =>
          changed.has(plan.id) ? { ...plan, signature: await planSignature(next, plan) } : plan,
        ),
      );
      next = { ...next, combination_plans: signedPlans };
      const desktop = isDesktopShell();
      if (desktop) await saveMusicLibraryState(next);
      set((state) => ({ snapshot: next, dirty: desktop ? state.dirty : true }));
    };

    return {
      ...initialProjectState(),

      setActivePage: (page) => set({ activePage: page }),

      bootstrap: async () => {
        set({ loading: true });
        const [fresh, environment] = await Promise.all([bootstrapFreshProjectSession(), getEnvironmentReport()]);
        const { snapshot, changed } = ensurePoolLinks(fresh);
        let repairSaveError: string | null = null;
        if (changed && isDesktopShell()) {
          try {
            await saveProject(snapshot);
          } catch (err) {
            repairSaveError = errorMessage(err);
          }
        }
        const projectId = snapshot.project.id;
        const [renderJobs, exportRecords, duplicateCandidates] = await Promise.all([
          listRenderJobs(projectId),
          listExportRecords(projectId),
          listDuplicateCandidates(projectId),
        ]);
        set({
          snapshot,
          environment,
          renderJobs,
          exportRecords,
          duplicateCandidates,
          selectedShotId: snapshot.shot_groups[0]?.id ?? null,
          loading: false,
          // An unsaved repair is an unsaved edit.
          dirty: repairSaveError !== null,
        });
        return { repairSaveError };
      },

      clearShotConfiguration: async () => {
        const snapshot = get().snapshot;
        if (!snapshot) return;
        const next = isDesktopShell()
          ? await clearProjectWorkspace(snapshot.project.id)
          : {
              ...snapshot,
              shot_groups: [],
              assets: [],
              shot_asset_links: [],
              combination_plans: [],
              asset_mutex_rules: [],
              asset_binding_rules: [],
            };
        set({
          snapshot: next,
          selectedShotId: null,
          ...clearedPreview(),
          importResult: null,
          dirty: false,
          activePage: 'editor',
        });
      },

      saveDraft: async () => {
        const snapshot = get().snapshot;
        if (!snapshot) return false;
        const saved = await saveProject(snapshot);
        // An edit or import that landed while the save ran is newer than the reply: keep it, unsaved.
        set((state) => (state.snapshot === snapshot ? { snapshot: saved, dirty: false } : {}));
        return true;
      },

      updateProjectName: (name) =>
        edit((s) => ({ ...s, project: { ...s.project, name, updated_at: nowIso() } })),

      addShot: async () => {
        const snapshot = get().snapshot;
        if (!snapshot) return;
        const group = isDesktopShell()
          ? await createShotGroup(snapshot.project.id)
          : newLocalShotGroup(snapshot.project.id, snapshot.shot_groups.length);
        edit(
          (s) => ({ ...s, shot_groups: renumberShotGroups([...s.shot_groups, group]) }),
          () => ({ selectedShotId: group.id }),
        );
      },

      updateShot: async (edited) => {
        const snapshot = get().snapshot;
        if (!snapshot) return;
        const current = snapshot.shot_groups.find((group) => group.id === edited.id);
        let group: ShotGroup = { ...edited };
        if (group.voiceover_path) {
          const voiceMs = group.voiceover_duration_ms;
          if (voiceMs === null || voiceMs === undefined || !(voiceMs > 0)) {
            throw new Error(translate('shot.invalidVoiceover', { name: group.name }));
          }
          group = { ...group, shot_duration_enabled: true, shot_duration_ms: voiceMs };
        } else if (current?.voiceover_path && group.shot_duration_enabled) {
          const shortest = shortestPoolMaterialMs(snapshot, group.id);
          if (shortest !== null && (group.shot_duration_ms ?? 0) > shortest) {
            group = { ...group, shot_duration_enabled: false };
          }
        }
        if (group.shot_duration_enabled && !group.voiceover_path) {
          const shortest = shortestPoolMaterialMs(snapshot, group.id);
          const duration = group.shot_duration_ms;
          const durationMissing = duration === null || duration === undefined;
          if (!(shortest === null && durationMissing)) {
            if (shortest === null) throw new Error(translate('validation.addMaterialFirst'));
            if (durationMissing || !Number.isFinite(duration) || duration <= 0 || duration > shortest) {
              throw new Error(translate('validation.shotDurationRange', { maximum: shortest / 1000 }));
            }
          }
        }
        group = { ...group, updated_at: nowIso() };
        const voiceChanged =
          (group.voiceover_path ?? null) !== (current?.voiceover_path ?? null) ||
          (group.voiceover_duration_ms ?? null) !== (current?.voiceover_duration_ms ?? null);
        if (isDesktopShell()) await updateShotGroup(group);
        edit(
          (s) => ({
            ...s,
            shot_groups: maps(s.shot_groups, group.id, () => group),
            combination_plans: voiceChanged ? [] : s.combination_plans,
          }),
          () => (voiceChanged ? clearedPreview() : {}),
        );
      },

      deleteShot: async (id) => {
        if (!get().snapshot) return;
        if (isDesktopShell()) await deleteShotGroup(id);
        edit(
          (s) => ({
            ...s,
            shot_groups: renumberShotGroups(s.shot_groups.filter((group) => group.id !== id)),
            shot_asset_links: s.shot_asset_links.filter((link) => link.shot_group_id !== id),
          }),
          (state) => ({ selectedShotId: state.selectedShotId === id ? null : state.selectedShotId }),
        );
      },

      duplicateShot: async (id) => {
        const snapshot = get().snapshot;
        if (!snapshot) return;
        let copy: ShotGroup;
        if (isDesktopShell()) {
          copy = await duplicateShotGroup(id);
        } else {
          const source = snapshot.shot_groups.find((group) => group.id === id);
          if (!source) return;
          const now = nowIso();
          copy = {
            ...source,
            id: `local-shot-${crypto.randomUUID()}`,
            name: translate('shot.copySuffix', { name: source.name }),
            sort_order: snapshot.shot_groups.length,
            created_at: now,
            updated_at: now,
          };
        }
        edit(
          (s) => ({ ...s, shot_groups: renumberShotGroups([...s.shot_groups, copy]) }),
          () => ({ selectedShotId: copy.id }),
        );
      },

      reorderShots: async (movedId, targetId, position = 'before') => {
        const snapshot = get().snapshot;
        if (!snapshot) return;
        const groups = reorderedShotGroups(snapshot.shot_groups, movedId, targetId, position);
        if (!groups) return;
        set({
          snapshot: updateSnapshot(snapshot, (s) => ({ ...s, shot_groups: groups, combination_plans: [] })),
          ...clearedPreview(),
          previewSeed: Date.now(),
          dirty: true,
        });
        if (isDesktopShell()) {
          await reorderShotGroups(
            snapshot.project.id,
            groups.map((group) => group.id),
          );
        }
      },

      selectShot: (id) => set({ selectedShotId: id }),

      exportConfig: async () => {
        const snapshot = get().snapshot;
        if (!snapshot) return null;
        const fileName = `${snapshot.project.name}.mixconfig`;
        if (!isDesktopShell()) {
          const document = {
            format: MIXCONFIG_FORMAT,
            format_version: MIXCONFIG_FORMAT_VERSION,
            exported_at: nowIso(),
            snapshot,
          };
          const text = JSON.stringify(document, null, 2);
          const offered = downloadJsonInBrowser(fileName, text, 'application/json;charset=utf-8');
          return { ...offered, file_size: text.length };
        }
        const path = await saveFileDialog({ defaultPath: fileName, filters: [CONFIG_FILTER] });
        if (!path) throw new Error(EXPORT_CANCELLED);
        return exportProjectConfig(snapshot.project.id, path);
      },

      exportPackage: async () => {
        const snapshot = get().snapshot;
        if (!snapshot) return null;
        if (!isDesktopShell()) throw new Error(PACKAGE_EXPORT_NEEDS_DESKTOP);
        const path = await saveFileDialog({ defaultPath: `${snapshot.project.name}.mixproject`, filters: [PACKAGE_FILTER] });
        if (!path) throw new Error(EXPORT_CANCELLED);
        return exportFullProject(snapshot.project.id, path, true);
      },

      importConfig: async () => {
        if (!isDesktopShell()) throw new Error(CONFIG_IMPORT_NEEDS_DESKTOP);
        const path = await openOneFile(CONFIG_FILTER);
        if (!path) throw new Error(IMPORT_CANCELLED);
        const snapshot = await importProjectConfig(path);
        set({ snapshot, dirty: true });
      },

      importPackage: async () => {
        if (!isDesktopShell()) throw new Error(PACKAGE_IMPORT_NEEDS_DESKTOP);
        const path = await openOneFile(PACKAGE_FILTER);
        if (!path) throw new Error(IMPORT_CANCELLED);
        return importFullProject(path);
      },

      updateGlobalSettings: (partial) =>
        edit((s) => ({
          ...s,
          global_settings: { ...s.global_settings, ...partial, version: s.global_settings.version + 1 },
        })),

      updateAssetTags: (assetId, tags) =>
        edit((s) => ({ ...s, assets: maps(s.assets, assetId, (asset) => ({ ...asset, tags, updated_at: nowIso() })) })),

      updateAssetFlags: (assetId, partial) =>
        edit((s) => ({
          ...s,
          assets: maps(s.assets, assetId, (asset) => ({ ...asset, ...partial, updated_at: nowIso() })),
        })),

      attachAssetToShot: (shotGroupId, assetId) =>
        edit(
          (s) => {
            const exists = s.shot_asset_links.some(
              (link) => link.shot_group_id === shotGroupId && link.asset_id === assetId,
            );
            const links = exists
              ? s.shot_asset_links.map((link) =>
                  link.shot_group_id === shotGroupId && link.asset_id === assetId ? { ...link, enabled: true } : link,
                )
              : [...s.shot_asset_links, newShotAssetLink(shotGroupId, assetId)];
            return { ...s, shot_asset_links: links };
          },
          () => ({ selectedShotId: shotGroupId }),
        ),

      removeAssetFromShot: (shotGroupId, assetId) =>
        set((state) => {
          const snapshot = state.snapshot;
          if (!snapshot) return {};
          const dropped = dropPoolAsset(snapshot, shotGroupId, assetId);
          if (!dropped) return {};
          const next = updateSnapshot(dropped, (s) => s);
          const preview = state.previewPlan;
          if (preview && planUsesPair(preview, shotGroupId, assetId)) {
            const replacement = poolReplacement(snapshot, shotGroupId, assetId);
            const now = nowIso();
            const replaced: CombinationPlanItem | null = replacement && {
              ...preview,
              signature: `${preview.signature}:local:${replacement.id}:${Date.now()}`,
              shots: preview.shots.map((shot) =>
                shot.shot_group_id === shotGroupId
                  ? { ...shot, asset_id: replacement.id, asset_name: replacement.name, trim_start_ms: 0 }
                  : shot,
              ),
              updated_at: now,
            };
            return {
              snapshot: next,
              previewPlan: replaced,
              previewOutput: null,
              previewHistory: [],
              previewHistoryIndex: -1,
              previewSeed: Date.now(),
              dirty: true,
            };
          }
          const history = state.previewHistory.filter((entry) => !planUsesPair(entry.plan, shotGroupId, assetId));
          const index =
            history.length === state.previewHistory.length
              ? state.previewHistoryIndex
              : Math.min(state.previewHistoryIndex, history.length - 1);
          return { snapshot: next, previewHistory: history, previewHistoryIndex: index, dirty: true };
        }),

      updateShotAssetLink: (shotGroupId, assetId, partial) =>
        edit((s) => ({
          ...s,
          shot_asset_links: s.shot_asset_links.map((link) =>
            link.shot_group_id === shotGroupId && link.asset_id === assetId ? { ...link, ...partial } : link,
          ),
        })),

      updateMusicAsset: (musicId, partial) =>
        edit((s) => {
          const settings = s.global_settings;
          const dropsChoice = partial.enabled === false && settings.music_asset_id === musicId;
          return {
            ...s,
            music_assets: maps(s.music_assets, musicId, (music) => ({ ...music, ...partial, updated_at: nowIso() })),
            global_settings: dropsChoice ? { ...settings, music_asset_id: null, version: settings.version + 1 } : settings,
          };
        }),

      removeMusicAsset: (musicId) => removeMusic((music) => music.id === musicId, false),

      clearMusicAssets: () => removeMusic(() => true, true),

      updateRuleConfig: (partial) =>
        edit((s) => ({ ...s, combination_rule_config: { ...s.combination_rule_config, ...partial } })),

      addTitlesFromCsv: (text) => {
        if (!get().snapshot) return;
        const rows = parseTitleCsv(text);
        const now = nowIso();
        edit((s) => ({
          ...s,
          title_presets: [
            ...s.title_presets,
            ...rows.map((row) => ({
              id: crypto.randomUUID(),
              project_id: s.project.id,
              title: row.title,
              enabled: true,
              used_count: 0,
              created_at: now,
              updated_at: now,
            })),
          ],
        }));
      },

      addMutexRule: (leftAssetId, rightAssetId) => {
        if (!leftAssetId || !rightAssetId || leftAssetId === rightAssetId) return;
        const now = nowIso();
        edit((s) => {
          const rule: AssetMutexRule = {
            id: crypto.randomUUID(),
            project_id: s.project.id,
            left_asset_id: leftAssetId,
            right_asset_id: rightAssetId,
            enabled: true,
            created_at: now,
            updated_at: now,
          };
          return { ...s, asset_mutex_rules: [...s.asset_mutex_rules, rule] };
        });
      },

      addBindingRule: (assetId, tagType, tagValue) => {
        const value = tagValue.trim();
        if (!assetId || !tagType || !value) return;
        const now = nowIso();
        edit((s) => ({
          ...s,
          asset_binding_rules: [
            ...s.asset_binding_rules,
            {
              id: crypto.randomUUID(),
              project_id: s.project.id,
              asset_id: assetId,
              required_tag_type: tagType,
              required_tag_value: value,
              enabled: true,
              created_at: now,
              updated_at: now,
            },
          ],
        }));
      },

      generatePlans: () => Promise.reject(new Error(NOT_BUILT_YET)),
      generateRandomPreview: () => Promise.reject(new Error(NOT_BUILT_YET)),
    };
  });
}

export type ProjectStore = ReturnType<typeof createProjectStore>;

/** The page's one project store; components subscribe to single fields. */
export const useProjectStore: ProjectStore = createProjectStore();
