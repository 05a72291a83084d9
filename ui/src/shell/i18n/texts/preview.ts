import type { TextRows } from '../textTables';

export const previewTexts = {
  'preview.waitingRandom': ['Waiting for random selection', '等待随机选择', '等待隨機選擇'],
  'preview.currentCombination': ['Current Preview Combination', '当前预览组合', '目前預覽組合'],
  'preview.generateHint': ['Select “Randomize & Preview” below to create a real low-resolution FFmpeg preview.', '点击下方“随机并预览”，用真实 FFmpeg 生成低清预览。', '點擊下方「隨機並預覽」，用真實 FFmpeg 生成低畫質預覽。'],
  'preview.loadFailed': ['The preview was created, but the player could not load it. Create it again or check local file permissions.', '预览已生成，但播放器无法加载。请重新生成，或检查本地文件权限。', '預覽已生成，但播放器無法載入。請重新生成，或檢查本機檔案權限。'],
  'preview.currentMaterials': ['Materials in Use', '当前使用素材', '目前使用素材'],
  'preview.missingMaterials': ['Missing materials: {{names}}', '缺少素材：{{names}}', '缺少素材：{{names}}'],
  'preview.emptyShotsHint': ['Empty shots do not block production. Preview and plan generation become available once at least one enabled shot has usable material.', '空镜头不会阻止生产；只要至少一个启用的镜头有可用素材，即可预览和生成计划。', '空鏡頭不會阻止生產；只要至少一個啟用的鏡頭有可用素材，即可預覽和生成計畫。'],
  'preview.previous': ['Previous combination', '上一个组合', '上一個組合'],
  'preview.noPrevious': ['No earlier preview combination', '没有更早的预览组合', '沒有更早的預覽組合'],
  'preview.randomAndPreview': ['Randomize & Preview', '随机并预览', '隨機並預覽'],
  'preview.next': ['Next combination', '下一个组合', '下一個組合'],
  'preview.noNext': ['No newer preview combination', '没有更新的预览组合', '沒有更新的預覽組合'],
  'preview.randomAgain': ['Randomize Again', '重新随机', '重新隨機'],
  'preview.created': ['Low-resolution preview created', '低清预览已生成', '低畫質預覽已生成'],
} satisfies TextRows;
