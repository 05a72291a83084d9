// The fixed-audio remix's one page store: the editor's state, its plans and projects, and the render
// tasks of both remixes. It lives in the page's local storage and is written whole after every change.
import { type StoreApi, create } from 'zustand';
import { nowIso } from '../shell/ipc';
import { cancelFixedAudioJob } from './fixedAudioCommands';
import { type FixedAudioEditorActions, createFixedAudioEditorActions } from './fixedAudioEditorActions';
import {
  FIXED_AUDIO_STORAGE_KEY,
  FIXED_AUDIO_STORE_VERSION,
  type FixedAudioSavedState,
  type StateStorage,
  loadFixedAudioState,
  pageStorage,
  savedFields,
  snapshotOf,
  storageWriter,
} from './fixedAudioPersistence';
import { type FixedAudioTaskActions, createFixedAudioTaskActions } from './fixedAudioTasks';

export interface FixedAudioStoreState extends FixedAudioSavedState, FixedAudioTaskActions, FixedAudioEditorActions {
  /** A task run is in progress, for either kind; never saved. */
  queueRunning: boolean;
}

export type FixedAudioSet = StoreApi<FixedAudioStoreState>['setState'];
export type FixedAudioGet = StoreApi<FixedAudioStoreState>['getState'];

export { snapshotOf };

export function createFixedAudioStore(storage: StateStorage | null = pageStorage(), now: () => string = nowIso) {
  const loaded = loadFixedAudioState(storage, now());
  const write = storageWriter(storage, FIXED_AUDIO_STORAGE_KEY, 'Fixed-audio store');
  const store = create<FixedAudioStoreState>()((set, get) => ({
    ...loaded.state,
    queueRunning: false,
    ...createFixedAudioTaskActions<FixedAudioStoreState>(set, get, now),
    ...createFixedAudioEditorActions(set, get, now),
  }));
  if (loaded.migrated) write(savedFields(store.getState()), FIXED_AUDIO_STORE_VERSION);
  store.subscribe((state) => write(savedFields(state), FIXED_AUDIO_STORE_VERSION));
  // A render that outlived the page that started it is stopped, so that Retry is not refused.
  for (const task of loaded.state.tasks) {
    if (task.status === 'interrupted') void cancelFixedAudioJob(task.id).catch(() => undefined);
  }
  return store;
}

export const useFixedAudioStore = createFixedAudioStore();
export const fixedAudioStore = useFixedAudioStore;
