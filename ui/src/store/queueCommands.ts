// The road from confirmed plans into the render queue.
import { translate } from '../shell/i18n/language';
import { errorMessage, invokeCommand } from '../shell/ipc';

const CONFIRM = 'confirm_combination_plans_to_queue';

export interface RenderQueueGateway {
  /** Queues the project's saved plans that passed and are selected; answers how many were queued. */
  confirmPlans(projectId: string): Promise<number>;
}

/**
 * The queue's command; until a build has it, its "not found" refusal becomes a plain
 * statement that the queue is not there yet (the plans stay as they are).
 */
export const renderQueue: RenderQueueGateway = {
  confirmPlans: (projectId) =>
    invokeCommand<number>(CONFIRM, { projectId }).catch((err: unknown) => {
      if (errorMessage(err) === `Command ${CONFIRM} not found`) throw new Error(translate('plan.queueNotAvailable'));
      throw err;
    }),
};
