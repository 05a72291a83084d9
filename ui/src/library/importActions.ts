// The project store's import actions: run an import, then merge its answer into
// the snapshot open at the time it ends.
import { type ProjectStore, useProjectStore } from '../store/projectStore';
import { updateSnapshot } from '../store/snapshotEdits';
import { type ProgressCallback, pickAndImportMusic, pickAndImportVideos } from './importCommands';
import { type AssetImportResult, type MusicImportResult, mergeImportedAssets, mergeImportedMusic } from './importResults';
import { STARTING_PROGRESS } from '../tools/useImportRunner';

export function importActionsFor(store: ProjectStore) {
  /** One video import at a time: a request while one runs is dropped, not queued. */
  const importVideosForShot = async (shotGroupId: string | null): Promise<AssetImportResult | null> => {
    const state = store.getState();
    if (state.importProgress !== null) return null;
    const snapshot = state.snapshot;
    if (!snapshot) return null;
    store.setState({ importProgress: STARTING_PROGRESS });
    try {
      const result = await pickAndImportVideos(snapshot.project.id, shotGroupId, (progress) =>
        store.setState({ importProgress: progress }),
      );
      store.setState((current) => ({
        snapshot: updateSnapshot(current.snapshot, (s) => mergeImportedAssets(s, result, shotGroupId)),
        importResult: result,
        dirty: true,
      }));
      return result;
    } finally {
      store.setState({ importProgress: null });
    }
  };

  /** The music panel guards itself with its own runner; the store keeps no progress here. */
  const importMusicFiles = async (onProgress?: ProgressCallback): Promise<MusicImportResult | null> => {
    if (!store.getState().snapshot) return null;
    const result = await pickAndImportMusic(onProgress);
    store.setState((current) => ({
      snapshot: updateSnapshot(current.snapshot, (s) => mergeImportedMusic(s, result)),
      musicImportResult: result,
      dirty: true,
    }));
    return result;
  };

  return { importVideosForShot, importMusicFiles };
}

export const { importVideosForShot, importMusicFiles } = importActionsFor(useProjectStore);
