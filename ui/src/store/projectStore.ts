// The open project as one working copy: loaded at start, edited in memory, saved on request.
import { create } from 'zustand';
import { MIXCONFIG_FORMAT, MIXCONFIG_FORMAT_VERSION, newShotAssetLink } from '../records/constants';
import type {
  Asset,
  AssetMutexRule,
  AssetTags,
  CombinationRuleConfig,
  GlobalSettings,
  MusicAsset,
  ProjectSnapshot,
  ShotAssetLink,
  ShotGroup,
} from '../records/types';
import type { DuplicateCandidate, ExportRecord, RenderJob } from '../records/queueTypes';
import type { AssetImportResult, MusicImportResult } from '../library/importResults';
import { planSignature } from '../planning/planSignature';
import { yieldToPage } from '../planning/yieldToPage';
import { downloadJsonInBrowser } from '../shell/browserMode';
import type { PageKey } from '../shell/navigation';
import { type TextKey, translate } from '../shell/i18n/language';
import {
  type DialogFilter,
  type ImportProgress,
  errorMessage,
  isDesktopShell,
  nowIso,
  openFileDialog,
  saveFileDialog,
} from '../shell/ipc';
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
  renumberShotGroups,
  reorderedShotGroups,
  shortestPoolMaterialMs,
  updateSnapshot,
} from './snapshotEdits';
import { type PlanActions, type PlanStateFields, createPlanActions, initialPlanState } from '../planning/planActions';
import { type QueueActions, type QueueStateFields, createQueueActions, initialQueueState } from '../queue/queueActions';
import {
  type PreviewActions,
  type PreviewStateFields,
  clearedPreview,
  createPreviewActions,
  initialPreviewState,
  previewAfterRemoval,
} from '../render/previewActions';
import { parseTitleCsv } from './titleCsv';

const configFilter = (): DialogFilter => ({ name: translate('project.configFileType'), extensions: ['mixconfig'] });
const packageFilter = (): DialogFilter => ({ name: translate('project.packageFileType'), extensions: ['mixproject'] });

function failWith(key: TextKey): never {
  throw new Error(translate(key));
}

export interface BootstrapOutcome {
  /** Set when the repaired snapshot could not be saved: the repair then waits for the next save. */
  repairSaveError: string | null;
}

export interface ProjectState
  extends PlanStateFields,
    PlanActions,
    QueueStateFields,
    QueueActions,
    PreviewStateFields,
    PreviewActions {
  activePage: PageKey;
  snapshot: ProjectSnapshot | null;
  environment: EnvironmentReport | null;
  loading: boolean;
  dirty: boolean;
  selectedShotId: string | null;
  /** The video import that runs, if any; one at a time. */
  importProgress: ImportProgress | null;
  /**
   * The answer of the last video import, until the next one or a workspace reset; the last
   * music import's answer. The pages show the answer the action gives them, so no page reads
   * these two: they are the store's record of the last imports.
   */
  importResult: AssetImportResult | null;
  musicImportResult: MusicImportResult | null;
  renderJobs: RenderJob[];
  exportRecords: ExportRecord[];
  duplicateCandidates: DuplicateCandidate[];

  setActivePage: (page: PageKey) => void;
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
}

type StateFields = Omit<ProjectState, { [K in keyof ProjectState]: ProjectState[K] extends (...args: never[]) => unknown ? K : never }[keyof ProjectState]>;

export function initialProjectState(): StateFields {
  return {
    activePage: 'editor',
    snapshot: null,
    environment: null,
    loading: false,
    dirty: false,
    selectedShotId: null,
    importProgress: null,
    importResult: null,
    musicImportResult: null,
    renderJobs: [],
    exportRecords: [],
    duplicateCandidates: [],
    ...initialPlanState(),
    ...initialQueueState(),
    ...initialPreviewState(),
  };
}

/** What a workspace reset empties; the rest of the project stays. */
function withWorkspaceOf(snapshot: ProjectSnapshot, cleared: ProjectSnapshot): ProjectSnapshot {
  return {
    ...snapshot,
    shot_groups: cleared.shot_groups,
    assets: cleared.assets,
    shot_asset_links: cleared.shot_asset_links,
    combination_plans: cleared.combination_plans,
    asset_mutex_rules: cleared.asset_mutex_rules,
    asset_binding_rules: cleared.asset_binding_rules,
    global_settings: { ...snapshot.global_settings, music_asset_id: cleared.global_settings.music_asset_id },
  };
}

/** The snapshot without the given tracks: the choice goes when it was one of them, and the plans using them are re-signed. */
async function withoutMusic(snapshot: ProjectSnapshot, removed: ReadonlySet<string>): Promise<ProjectSnapshot> {
  const wasRemoved = (id: string | null) => id !== null && removed.has(id);
  const now = nowIso();
  const settings = snapshot.global_settings;
  const next: ProjectSnapshot = {
    ...snapshot,
    music_assets: snapshot.music_assets.filter((music) => !removed.has(music.id)),
    global_settings: wasRemoved(settings.music_asset_id)
      ? { ...settings, music_asset_id: null, version: settings.version + 1 }
      : settings,
    combination_plans: snapshot.combination_plans.map((plan) =>
      wasRemoved(plan.music_asset_id) ? { ...plan, music_asset_id: null, music_name: '', updated_at: now } : plan,
    ),
  };
  const signedPlans = await Promise.all(
    next.combination_plans.map(async (plan, index) =>
      wasRemoved(snapshot.combination_plans[index].music_asset_id)
        ? { ...plan, signature: await planSignature(next, plan) }
        : plan,
    ),
  );
  return { ...next, combination_plans: signedPlans };
}

/** The fields of `edited` that differ from `base`; all of them without a base. */
function changedFields<T extends object>(base: T | undefined, edited: T): Partial<T> {
  if (!base) return { ...edited };
  const changes: Partial<T> = {};
  for (const key of Object.keys(edited) as (keyof T)[]) {
    if (edited[key] !== base[key]) changes[key] = edited[key];
  }
  return changes;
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

    /**
     * Applies an asynchronous change to the snapshot as it stands once the change is
     * computed; when an edit lands meanwhile, the change is computed again on top of it.
     */
    const settle = async (
      change: (snapshot: ProjectSnapshot) => Promise<ProjectSnapshot>,
      extra: (state: ProjectState) => Partial<ProjectState>,
    ) => {
      for (;;) {
        const base = get().snapshot;
        if (!base) return;
        const next = await change(base);
        if (get().snapshot === base) {
          set((state) => ({ snapshot: next, ...extra(state) }));
          return;
        }
      }
    };

    /** The music state is stored first; the removal then joins whatever was edited meanwhile. */
    const removeMusic = async (removes: (music: MusicAsset) => boolean, skipWhenEmpty: boolean) => {
      const snapshot = get().snapshot;
      if (!snapshot) return;
      if (skipWhenEmpty && snapshot.music_assets.length === 0) return;
      const removed = new Set(snapshot.music_assets.filter(removes).map((music) => music.id));
      const desktop = isDesktopShell();
      if (desktop) await saveMusicLibraryState(await withoutMusic(snapshot, removed));
      await settle(
        (current) => withoutMusic(current, removed),
        (state) => ({ dirty: desktop ? state.dirty : true }),
      );
    };

    /**
     * One shot write at a time, each sending only the fields its edit changed over the group
     * as it stands then: a write still waiting for its answer is never undone by a later
     * edit's older copy of the group.
     */
    let shotWrites: Promise<unknown> = Promise.resolve();
    const writeShot = async (id: string, changes: Partial<ShotGroup>) => {
      const snapshot = get().snapshot;
      if (!snapshot) return;
      const current = snapshot.shot_groups.find((group) => group.id === id);
      let group = { ...current, ...changes } as ShotGroup;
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
      const settled = changedFields(current, group);
      edit(
        (s) => ({
          ...s,
          shot_groups: maps(s.shot_groups, id, (now) => ({ ...now, ...settled })),
          combination_plans: voiceChanged ? [] : s.combination_plans,
        }),
        () => (voiceChanged ? clearedPreview() : {}),
      );
    };

    return {
      ...initialProjectState(),
      ...createPlanActions(set, get),
      ...createQueueActions(set, get),
      ...createPreviewActions(set, get),

      setActivePage: (page) => set({ activePage: page }),

      bootstrap: async () => {
        set({ loading: true });
        const [fresh, environment] = await Promise.all([bootstrapFreshProjectSession(), getEnvironmentReport()]);
        // The reply of a big project took its task to parse: the repair gets one of its own.
        await yieldToPage();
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
        // A run going on (started before a reload, or in another page) is followed as this page's own.
        void get().followShownRun().catch(() => undefined);
        return { repairSaveError };
      },

      clearShotConfiguration: async () => {
        const snapshot = get().snapshot;
        if (!snapshot) return;
        const cleared = isDesktopShell()
          ? await clearProjectWorkspace(snapshot.project.id)
          : withWorkspaceOf(snapshot, {
              ...snapshot,
              shot_groups: [],
              assets: [],
              shot_asset_links: [],
              combination_plans: [],
              asset_mutex_rules: [],
              asset_binding_rules: [],
            });
        // An edit that landed while the reset ran stays, unsaved, on top of the reset.
        set((state) => {
          const untouched = state.snapshot === snapshot;
          return {
            snapshot: untouched || !state.snapshot ? cleared : withWorkspaceOf(state.snapshot, cleared),
            selectedShotId: null,
            ...clearedPreview(),
            importResult: null,
            dirty: untouched ? false : state.dirty,
            activePage: 'editor',
          };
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

      updateShot: (edited) => {
        const base = get().snapshot?.shot_groups.find((group) => group.id === edited.id);
        const changes = changedFields(base, edited);
        const run = () => writeShot(edited.id, changes);
        const written = shotWrites.then(run, run);
        shotWrites = written.catch(() => undefined);
        return written;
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
          dirty: true,
          ...clearedPreview(),
          previewSeed: Date.now(),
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
        const path = await saveFileDialog({ defaultPath: fileName, filters: [configFilter()] });
        if (!path) failWith('project.exportCancelled');
        return exportProjectConfig(snapshot.project.id, path);
      },

      exportPackage: async () => {
        const snapshot = get().snapshot;
        if (!snapshot) return null;
        if (!isDesktopShell()) failWith('project.packageExportNeedsDesktop');
        const path = await saveFileDialog({ defaultPath: `${snapshot.project.name}.mixproject`, filters: [packageFilter()] });
        if (!path) failWith('project.exportCancelled');
        return exportFullProject(snapshot.project.id, path, true);
      },

      importConfig: async () => {
        if (!isDesktopShell()) failWith('project.configImportNeedsDesktop');
        const before = get().snapshot;
        const path = await openOneFile(configFilter());
        if (!path) failWith('project.importCancelled');
        const snapshot = await importProjectConfig(path);
        // The import replaces the whole project: an edit that landed meanwhile is not dropped unasked.
        if (get().snapshot !== before) failWith('project.changedDuringImport');
        set({ snapshot, dirty: true });
      },

      importPackage: async () => {
        if (!isDesktopShell()) failWith('project.packageImportNeedsDesktop');
        const path = await openOneFile(packageFilter());
        if (!path) failWith('project.importCancelled');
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
          const before = state.snapshot;
          const dropped = before && dropPoolAsset(before, shotGroupId, assetId);
          if (!dropped) return {};
          return {
            snapshot: updateSnapshot(dropped, (s) => s),
            dirty: true,
            ...previewAfterRemoval(state, before, shotGroupId, assetId),
          };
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
    };
  });
}

export type ProjectStore = ReturnType<typeof createProjectStore>;

/** The page's one project store; components subscribe to single fields. */
export const useProjectStore: ProjectStore = createProjectStore();
