// One random preview at a time, from the panel's buttons or the header's.
import { message } from 'antd';
import { errorMessage } from '../shell/ipc';
import { useProjectStore } from '../store/projectStore';

/** Starts a preview unless one is being made; tells the user how it went. */
export async function runRandomPreview(createdText: string): Promise<void> {
  const state = useProjectStore.getState();
  // The store flag is set at once, so a second press before the buttons show busy starts nothing.
  if (state.previewLoading) return;
  try {
    if (await state.generateRandomPreview()) message.success(createdText);
  } catch (err) {
    message.error(errorMessage(err));
  }
}
