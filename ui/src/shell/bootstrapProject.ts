import { message } from 'antd';
import type { BootstrapOutcome } from '../store/projectStore';
import { translate } from './i18n/language';
import { errorMessage } from './ipc';

function asError(err: unknown): Error {
  return err instanceof Error ? err : new Error(errorMessage(err));
}

/** Loads the project; a warning is worded when the load ends, in the language chosen by then. */
export function bootstrapProject(bootstrap: () => Promise<BootstrapOutcome>, fail: (err: Error) => void): void {
  bootstrap().then(
    ({ repairSaveError }) => {
      if (repairSaveError !== null) message.warning(translate('app.repairSaveFailed', { detail: repairSaveError }));
    },
    (err: unknown) => fail(asError(err)),
  );
}
