// Material Remix's analysis of the pool: what it holds, the recommended counts and the quality expected.
import { InputNumber, Radio, Rate, Typography } from 'antd';
import { useEffect, useMemo } from 'react';
import { useI18n } from '../shell/i18n/LanguageProvider';
import { analyzeMaterialProductivity, predictRemixQuality, repeatRiskLabelKeys } from './materialAnalysis';
import { type Tier, useRemix, useRemixStore } from './remixStore';

export function RemixAnalysis() {
  const { t } = useI18n();
  const store = useRemixStore();
  const materials = useRemix((s) => s.materials);
  const settings = useRemix((s) => s.settings);
  const countMode = useRemix((s) => s.countMode);
  const tier = useRemix((s) => s.tier);
  const { generate_count: _count, aspect_ratio: _aspect, remove_audio: _remove, ...analysed } = settings;
  const analysisInput = JSON.stringify(analysed);
  const analysis = useMemo(
    () => analyzeMaterialProductivity(materials, settings),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the analysis reads none of the three settings left out of analysisInput
    [materials, analysisInput],
  );
  const tierCount = analysis.recommendedCount[tier];
  const judged = countMode === 'smart' ? tierCount : settings.generate_count;
  const prediction = predictRemixQuality(analysis, judged);

  // In smart mode the count follows the tier's recommendation.
  useEffect(() => {
    if (countMode === 'smart' && tierCount > 0) {
      const s = store.getState().settings;
      if (s.generate_count !== tierCount) store.getState().patchSettings({ generate_count: tierCount });
    }
  }, [countMode, tierCount, store]);

  return (
    <div className="remix-analysis" data-testid="remix-analysis">
      <div className="remix-analysis-head">
        <b>{t('remix.materialAnalysis')}</b>
        <span>{materials.length > 0 ? t('remix.analysisComplete') : t('remix.analysisWaiting')}</span>
        <span className="remix-badge">{t('remix.scoreValue', { score: analysis.materialProductivityScore })}</span>
      </div>
      {materials.length === 0 ? (
        <Typography.Text type="secondary">{t('remix.addMaterialsForAnalysis')}</Typography.Text>
      ) : (
        <>
          <div className="remix-metrics">
            <div>{t('remix.materialCount')}: {analysis.materialCount}</div>
            <div>
              {t('remix.averageMaterialDuration')}: {analysis.averageDurationSeconds.toFixed(1)} {t('common.seconds')}
            </div>
            <div>
              {t('remix.effectiveClipCount')}: {t('remix.approximateCount', { count: analysis.effectiveClipCount })}
            </div>
            <div>{t('remix.productivityScore')}: {analysis.materialProductivityScore} / 100</div>
            <div>
              {t('remix.recommendedGenerateCount')}: {countMode === 'smart' ? tierCount : analysis.recommendedCount.balanced}
            </div>
            <div>
              {t('remix.expectedRepeatRisk')}: {t(repeatRiskLabelKeys[analysis.expectedRepeatRisk])}
            </div>
          </div>
          {countMode === 'smart' ? (
            <div className="remix-row">
              <span>{t('remix.recommendationTier')}</span>
              <Radio.Group
                value={tier}
                onChange={(e) => store.getState().chooseTier(e.target.value, analysis.recommendedCount[e.target.value as Tier])}
              >
                <Radio value="premium">{t('remix.tierPremium', { count: analysis.recommendedCount.premium })}</Radio>
                <Radio value="balanced">{t('remix.tierBalanced', { count: analysis.recommendedCount.balanced })}</Radio>
                <Radio value="batch">{t('remix.tierBatch', { count: analysis.recommendedCount.batch })}</Radio>
              </Radio.Group>
            </div>
          ) : (
            <>
              {prediction.aboveRecommended && (
                <Typography.Text type="warning">
                  {t('remix.customCountRisk', { count: analysis.recommendedCount.balanced })}
                </Typography.Text>
              )}
              <div className="remix-row">
                <span>{t('mix.generateCount')}</span>
                <InputNumber
                  min={1}
                  max={1000}
                  value={settings.generate_count}
                  onChange={(v) => store.getState().patchSettings({ generate_count: typeof v === 'number' ? v : 1 })}
                />
              </div>
            </>
          )}
          <div className="remix-row">
            <span>{t('remix.qualityPrediction')}</span>
            <Rate disabled value={prediction.stars} />
            <span>{t(repeatRiskLabelKeys[prediction.repeatRisk])}</span>
          </div>
        </>
      )}
    </div>
  );
}
