import type { TextRows } from '../textTables';

// The Video Tools list and its back button.
export const videoToolsTexts = {
  'videoTools.homeDescription': ['Choose a tool. You can return here whenever you need another one.', '选择需要使用的工具，处理完成后可随时返回这里。', '選擇需要使用的工具，處理完成後可隨時返回這裡。'],
  'videoTools.back': ['Back to Video Tools', '返回视频工具', '返回影片工具'],
  'videoTools.openTool': ['Open {{name}}', '进入{{name}}', '進入{{name}}'],
  'videoTools.gifDescription': ['Trim a video clip and create a GIF.', '截取视频片段并生成 GIF 动图。', '擷取影片片段並產生 GIF 動圖。'],
  'videoTools.audioDescription': ['Extract audio from MP4 videos in batches and export MP3.', '批量提取 MP4 视频中的音频并导出 MP3。', '批次擷取 MP4 影片中的音訊並匯出 MP3。'],
  'videoTools.watermarkDescription': ['Add or remove video watermarks.', '为视频添加或去除水印。', '為影片新增或移除浮水印。'],
  'videoTools.transcriptionDescription': ['Extract text from a video link or local file.', '从视频链接或本地文件提取文案。', '從影片連結或本機檔案擷取文案。'],
  'videoTools.compressDescription': ['Compress videos in batches or convert formats.', '批量压缩视频或转换格式。', '批次壓縮影片或轉換格式。'],
} satisfies TextRows;
