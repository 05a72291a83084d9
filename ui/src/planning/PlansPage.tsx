// The Combination Plans page: review, filter, select, edit and export the open project's plans.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Alert, Button, Checkbox, Empty, Pagination, Segmented, Select, message } from 'antd';
import type { CombinationPlanItem } from '../records/types';
import { downloadJsonInBrowser } from '../shell/browserMode';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { errorMessage } from '../shell/ipc';
import { useProjectStore } from '../store/projectStore';
import { PlanCard, type PlanCardActions } from './PlanCard';
import { PlanDetailDrawer } from './PlanDetailDrawer';
import {
  CATEGORY_TEXT,
  MINIMUM_SCORES,
  type MinimumScore,
  PAGE_SIZE,
  PLAN_CATEGORIES,
  type PlanCategory,
  balanceText,
  categoryCounts,
  clampPage,
  csvFileName,
  currentResultIds,
  filterPlans,
  pageOf,
  planCsv,
} from './planView';
import './plans.css';

const SMART_DEDUP_SEED = 'smart-dedup-strict-v1';
const SMART_DEDUP_STRENGTH = 95;
const noPlans: CombinationPlanItem[] = [];

export function PlansPage() {
  const { t } = useI18n();
  const snapshot = useProjectStore((s) => s.snapshot);
  const summary = useProjectStore((s) => s.lastDiversitySummary);
  const store = useProjectStore.getState;
  const plans = snapshot?.combination_plans ?? noPlans;

  const [category, setCategory] = useState<PlanCategory>('all');
  const [minimum, setMinimum] = useState<MinimumScore>('all');
  const [page, setPage] = useState(1);
  const [generating, setGenerating] = useState(false);
  const [queueing, setQueueing] = useState(false);
  const [detailId, setDetailId] = useState<string | null>(null);
  const dedup = useRef<AbortController | null>(null);
  // Both generating buttons share one run at a time, also between two quick presses.
  const busy = useRef(false);

  // Leaving the page cancels a smart deduplication that still runs.
  useEffect(() => () => dedup.current?.abort(), []);

  const counts = useMemo(() => categoryCounts(plans), [plans]);
  const filtered = useMemo(() => filterPlans(plans, category, minimum), [plans, category, minimum]);
  const current = useMemo(() => currentResultIds(filtered), [filtered]);
  const selectedCount = useMemo(() => plans.filter((plan) => plan.selected === true).length, [plans]);
  const shownPage = clampPage(page, filtered.length);
  const cards = pageOf(filtered, shownPage);
  const detail = plans.find((plan) => plan.id === detailId) ?? null;

  // A page emptied by a delete gives way to the new last page, and stays there.
  useEffect(() => {
    if (shownPage !== page) setPage(shownPage);
  }, [shownPage, page]);

  const selectedIds = new Set(plans.filter((plan) => plan.selected === true).map((plan) => plan.id));
  const currentSelected = current.filter((id) => selectedIds.has(id)).length;

  const changeFilter = (apply: () => void) => {
    apply();
    setPage(1);
  };

  const failedWith = (err: unknown) => void message.error(errorMessage(err));

  const regenerate = async () => {
    if (busy.current) return;
    busy.current = true;
    setGenerating(true);
    try {
      await store().generatePlans({ smartDiversity: false });
      setCategory('all');
      setPage(1);
      message.success(t('plan.baseCreated'));
    } catch (err) {
      failedWith(err);
    } finally {
      busy.current = false;
      setGenerating(false);
    }
  };

  const smartDedup = async () => {
    if (busy.current) return;
    busy.current = true;
    const controller = new AbortController();
    dedup.current = controller;
    setGenerating(true);
    try {
      const { updateGlobalSettings, generatePlans } = store();
      updateGlobalSettings({
        smart_dedup_enabled: true,
        diversity_strength: SMART_DEDUP_STRENGTH,
        diversity_preset: 'extreme_low_repeat',
        generation_seed: SMART_DEDUP_SEED,
        allow_duplicate_combinations: false,
      });
      const open = store().snapshot;
      const result = await generatePlans({
        count: open && open.combination_plans.length > 0 ? open.combination_plans.length : open?.global_settings.generate_count,
        smartDiversity: true,
        diversityStrength: SMART_DEDUP_STRENGTH,
        generationSeed: SMART_DEDUP_SEED,
        allowDuplicateCombinations: false,
        replaceCurrentPlans: true,
        signal: controller.signal,
      });
      setCategory('all');
      setPage(1);
      const completed = t('plan.dedupCompleted', { score: result ? result.average_score : '-' });
      if (result && result.left_out_count > 0) {
        message.warning(`${completed} ${t('plan.dedupLeftOut', { count: result.left_out_count })}`);
      } else {
        message.success(completed);
      }
    } catch (err) {
      if (!controller.signal.aborted) failedWith(err);
    } finally {
      dedup.current = null;
      busy.current = false;
      setGenerating(false);
    }
  };

  const exportCsv = () => {
    downloadJsonInBrowser(csvFileName(new Date(), t), planCsv(filtered, t), 'text/csv;charset=utf-8');
  };

  const addToQueue = async () => {
    setQueueing(true);
    try {
      const count = await store().confirmPlansToQueue();
      message.success(t('plan.addedToQueue', { count }));
    } catch (err) {
      failedWith(err);
    } finally {
      setQueueing(false);
    }
  };

  const cardActions: PlanCardActions = {
    onToggleSelected: (plan) => store().setPlanSelected(plan.id, plan.selected !== true),
    onOpenDetail: (plan) => setDetailId(plan.id),
    onToggleLock: (plan) => store().togglePlanLock(plan.id),
    onReroll: (plan) => void store().rerollPlan(plan.id).catch(failedWith),
    onDelete: (plan) => store().deletePlan(plan.id),
  };

  const invert = () => {
    const { setPlansSelected } = store();
    const on = current.filter((id) => !selectedIds.has(id));
    const off = current.filter((id) => selectedIds.has(id));
    if (off.length > 0) setPlansSelected(off, false);
    if (on.length > 0) setPlansSelected(on, true);
  };

  if (!snapshot) return null;

  return (
    <div className="plans-page" data-testid="page-plans">
      <header className="plans-head">
        <div className="plans-head-text">
          <h2 className="plans-title">{t('plan.title')}</h2>
          <p className="plans-description">{t('plan.description')}</p>
        </div>
        <div className="plans-head-actions">
          <Button loading={generating} onClick={() => void regenerate()} data-testid="plans-regenerate">
            {t('plan.regenerate')}
          </Button>
          <Button type="primary" disabled={plans.length === 0} loading={generating} onClick={() => void smartDedup()} data-testid="plans-dedup">
            {t('plan.smartDedup')}
          </Button>
          <Button disabled={filtered.length === 0} onClick={exportCsv} data-testid="plans-export">
            {t('plan.export')}
          </Button>
          <Button type="primary" disabled={selectedCount === 0} loading={queueing} onClick={() => void addToQueue()} data-testid="plans-queue">
            {t('plan.addToQueue', { count: selectedCount })}
          </Button>
        </div>
      </header>

      <div className="plans-filters">
        <Segmented
          value={category}
          onChange={(value) => changeFilter(() => setCategory(value as PlanCategory))}
          options={PLAN_CATEGORIES.map((key) => ({ value: key, label: `${t(CATEGORY_TEXT[key])} (${counts[key]})` }))}
          data-testid="plans-category"
        />
        <Select
          className="plans-minimum"
          value={minimum}
          onChange={(value: MinimumScore) => changeFilter(() => setMinimum(value))}
          options={MINIMUM_SCORES.map((score) => ({
            value: score,
            label: score === 'all' ? t('plan.minimumAny') : t('plan.minimumScore', { score }),
          }))}
          aria-label={t('plan.minimumAny')}
        />
      </div>

      <div className="plans-selection">
        <Checkbox
          checked={current.length > 0 && currentSelected === current.length}
          indeterminate={currentSelected > 0 && currentSelected < current.length}
          disabled={current.length === 0}
          onChange={(event) => store().setPlansSelected(current, event.target.checked)}
          data-testid="plans-select-current"
        >
          {t('plan.selectCurrent')}
        </Checkbox>
        <span className="plans-selected-count" data-testid="plans-selected-count">
          {t('plan.selectedCount', { count: selectedCount })}
        </span>
        <Button size="small" disabled={current.length === 0} onClick={() => store().setPlansSelected(current, false)}>
          {t('plan.cancelCurrent')}
        </Button>
        <Button size="small" disabled={current.length === 0} onClick={invert}>
          {t('plan.invertCurrent')}
        </Button>
      </div>

      {summary && (
        <Alert
          className="plans-summary"
          type={summary.full_duplicate_count === 0 ? 'success' : 'warning'}
          showIcon
          data-testid="plans-summary"
          message={t('plan.summary', { count: summary.generated_count, score: summary.average_score })}
          description={t('plan.summaryDetails', {
            duplicates: summary.full_duplicate_count,
            balance: balanceText(summary.material_balance, t),
            elapsed: summary.elapsed_ms,
            seed: summary.generation_seed,
          })}
        />
      )}

      {filtered.length === 0 ? (
        <Empty className="plans-empty" image={Empty.PRESENTED_IMAGE_SIMPLE} description={plans.length > 0 ? t('plan.noFiltered') : t('plan.noPlans')} />
      ) : (
        <>
          <div className="plans-grid" data-testid="plans-grid">
            {cards.map((plan) => (
              <PlanCard key={plan.id} plan={plan} snapshot={snapshot} t={t} actions={cardActions} />
            ))}
          </div>
          <Pagination
            className="plans-pager"
            current={shownPage}
            pageSize={PAGE_SIZE}
            total={filtered.length}
            showSizeChanger={false}
            showTotal={(total) => t('plan.pagination', { total, pageSize: PAGE_SIZE })}
            onChange={setPage}
          />
        </>
      )}

      <PlanDetailDrawer
        plan={detail}
        snapshot={snapshot}
        t={t}
        onClose={() => setDetailId(null)}
        onReplace={(plan, shotGroupId, assetId) => void store().replacePlanShotAsset(plan.id, shotGroupId, assetId).catch(failedWith)}
      />
    </div>
  );
}
