import type { TextRows } from '../textTables';

export const validationTexts = {
  'validation.addMaterialFirst': ['Add material first', '请先添加素材', '請先新增素材'],
  'validation.shotDurationRange': ['Shot duration must be between 0.1 and {{maximum}} seconds', '镜头时长必须在 0.1 至 {{maximum}} 秒之间', '鏡頭時長必須在 0.1 至 {{maximum}} 秒之間'],
  'validation.enabledShotRequired': ['At least one enabled shot pool is required', '至少需要一个启用的镜头池', '至少需要一個啟用的鏡頭池'],
  'validation.emptyShotPool': ['Shot pool “{{name}}” has no available materials', '镜头池“{{name}}”没有可用素材', '鏡頭池「{{name}}」沒有可用素材'],
  'validation.uniqueCombinations': ['These materials can form only {{count}} unique combinations. Reduce the output count or allow repeats when combinations run out.', '当前素材最多只能组成 {{count}} 条不重复组合，请减少输出数量，或允许组合用尽时重复。', '目前素材最多只能組成 {{count}} 條不重複組合，請減少輸出數量，或允許組合用盡時重複。'],
  'validation.dedupCanceled': ['Smart deduplication canceled', '已取消智能去重', '已取消智慧去重'],
  'validation.noPreviewCombination': ['No preview combination was generated', '未生成预览组合', '未生成預覽組合'],
  'validation.noPlansFitShots': ['None of the current plans fit the current shots. Generate plans again first.', '当前计划都与现有镜头不符，请先重新生成计划。', '目前計畫都與現有鏡頭不符，請先重新產生計畫。'],
} satisfies TextRows;
