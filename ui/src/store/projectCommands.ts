// Wrappers of the project commands, with what each answers in a plain browser.
import type { DuplicateCandidate, ExportRecord, RenderJob } from '../records/queueTypes';
import type { ProjectSnapshot, ShotGroup } from '../records/types';
import { type BrowserExportedFile, browserEnvironmentReport, clearedSampleSnapshot, sampleSnapshot, withBrowserFallback } from '../shell/browserMode';
import { invokeCommand } from '../shell/ipc';

export type ExportedFileInfo = BrowserExportedFile;
export type EnvironmentReport = ReturnType<typeof browserEnvironmentReport>;

export const bootstrapProject = () =>
  withBrowserFallback(sampleSnapshot, () => invokeCommand<ProjectSnapshot>('bootstrap_project'));

export const bootstrapFreshProjectSession = () =>
  withBrowserFallback(sampleSnapshot, () => invokeCommand<ProjectSnapshot>('bootstrap_fresh_project_session'));

export const saveProject = (snapshot: ProjectSnapshot) =>
  withBrowserFallback(
    () => snapshot,
    () => invokeCommand<ProjectSnapshot>('save_project', { snapshot }),
  );

export const saveMusicLibraryState = (snapshot: ProjectSnapshot) =>
  withBrowserFallback(
    () => undefined,
    () => invokeCommand<null>('save_music_library_state', { snapshot }).then(() => undefined),
  );

export const clearProjectWorkspace = (projectId: string) =>
  withBrowserFallback(clearedSampleSnapshot, () =>
    invokeCommand<ProjectSnapshot>('clear_project_workspace', { projectId }),
  );

export const createShotGroup = (projectId: string) => invokeCommand<ShotGroup>('create_shot_group', { projectId });

export const updateShotGroup = (shotGroup: ShotGroup) => invokeCommand<ShotGroup>('update_shot_group', { shotGroup });

export const deleteShotGroup = (shotGroupId: string) =>
  invokeCommand<null>('delete_shot_group', { shotGroupId }).then(() => undefined);

export const duplicateShotGroup = (shotGroupId: string) =>
  invokeCommand<ShotGroup>('duplicate_shot_group', { shotGroupId });

export const reorderShotGroups = (projectId: string, orderedIds: string[]) =>
  // Answers the whole project as it stands after the move.
  invokeCommand<ProjectSnapshot>('reorder_shot_groups', { projectId, orderedIds });

export const exportProjectConfig = (projectId: string, outputPath: string) =>
  invokeCommand<ExportedFileInfo>('export_project_config', { projectId, outputPath });

export const exportFullProject = (projectId: string, outputPath: string, includeHistory: boolean) =>
  invokeCommand<ExportedFileInfo>('export_full_project', { projectId, outputPath, includeHistory });

export const importProjectConfig = (inputPath: string) =>
  invokeCommand<ProjectSnapshot>('import_project_config', { inputPath });

export const importFullProject = (inputPath: string) => invokeCommand<string>('import_full_project', { inputPath });

export const getEnvironmentReport = () =>
  withBrowserFallback(browserEnvironmentReport, () => invokeCommand<EnvironmentReport>('get_environment_report'));

function listRows<T>(cmd: string, projectId: string): Promise<T[]> {
  return withBrowserFallback(
    () => [],
    () => invokeCommand<T[]>(cmd, { projectId }),
  );
}

export const listRenderJobs = (projectId: string) => listRows<RenderJob>('list_render_jobs', projectId);
export const listExportRecords = (projectId: string) => listRows<ExportRecord>('list_export_records', projectId);
export const listDuplicateCandidates = (projectId: string) =>
  listRows<DuplicateCandidate>('list_duplicate_candidates', projectId);
