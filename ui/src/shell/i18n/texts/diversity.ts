import type { TextRows } from '../textTables';

export const diversityTexts = {
  'diversity.all': ['All', '全部', '全部'],
  'diversity.high': ['High Difference', '高差异', '高差異'],
  'diversity.extremeLowRepeat': ['Minimal Repetition', '极低重复', '極低重複'],
  'diversity.lowRepeat': ['Low Repetition', '低重复', '低重複'],
  'diversity.ordinary': ['Standard', '普通', '普通'],
  'diversity.unanalyzed': ['Not Analyzed', '未分析', '未分析'],
  'diversity.balanceNoData': ['No data', '暂无数据', '暫無資料'],
  'diversity.balanceGood': ['Good', '良好', '良好'],
  'diversity.balanceAverage': ['Average', '一般', '一般'],
  'diversity.balanceNeedsOptimization': ['Needs optimization', '需优化', '需最佳化'],
  'diversity.factorNoVariable': ['This plan has no variable shots', '当前计划没有可变化镜头', '目前計畫沒有可變化鏡頭'],
  'diversity.factorRepresentative': ['First representative combination', '首条代表组合', '首條代表組合'],
  'diversity.factorLocalReuse': ['Some local shot pairings are reused', '局部镜头搭配已出现复用', '局部鏡頭搭配已出現重複使用'],
  'diversity.factorMaterialConcentrated': ['Some materials are being used disproportionately', '部分素材使用趋于集中', '部分素材使用趨於集中'],
  'diversity.factorMaxOverlap': ['Overlaps selected combinations by up to {{overlap}}/{{total}} variable shots', '与已选组合最多重合 {{overlap}}/{{total}} 个可变镜头', '與已選組合最多重合 {{overlap}}/{{total}} 個可變鏡頭'],
  'diversity.factorNearbySimilar': ['{{count}} highly similar combinations are nearby', '附近存在 {{count}} 条高度相似组合', '附近存在 {{count}} 條高度相似組合'],
} satisfies TextRows;
