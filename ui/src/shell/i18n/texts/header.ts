import type { TextRows } from '../textTables';

export const headerTexts = {
  'header.saveDraft': ['Save Draft', '保存草稿', '儲存草稿'],
  'header.draftSaved': ['Draft saved to the local database', '草稿已保存到本地数据库', '草稿已儲存至本機資料庫'],
  'header.projectName': ['Project name', '项目名称', '專案名稱'],
  'header.estimatedCombinations': ['Est. Combinations', '预计组合', '預計組合'],
  'header.plannedOutputs': ['Planned Outputs', '计划生成', '計畫生成'],
  'header.estimatedDuration': ['Est. Time', '预计时长', '預計時長'],
  'header.minutes': ['min', '分钟', '分鐘'],
  'header.ready': ['Ready', '就绪', '就緒'],
  'header.incomplete': ['Incomplete', '待补', '待補'],
  'header.previewReadyHint': ['Create a low-resolution preview with FFmpeg', '使用真实 FFmpeg 生成低清预览', '使用真實 FFmpeg 生成低畫質預覽'],
  'header.addMaterialHint': ['Add at least one usable material first', '请先至少添加一条可用素材', '請先至少新增一筆可用素材'],
  'header.previewCreated': ['Low-resolution preview created', '低清预览已生成', '低畫質預覽已生成'],
  'header.preview': ['Preview', '预览', '預覽'],
  'header.planReadyHint': ['Generate plans, review them, then add them to the render queue', '先生成组合计划，确认后加入渲染队列', '先生成組合計畫，確認後加入渲染佇列'],
  'header.planCreated': ['Combination plans created. Review them before adding them to the render queue.', '组合计划已生成，请先审核后加入渲染队列', '組合計畫已生成，請先審核再加入渲染佇列'],
  'header.generatePlans': ['Generate Plans', '生成计划', '生成計畫'],
} satisfies TextRows;
