import type { TextRows } from '../textTables';

// The Transcription page, its Local File tab and what the Video Link tab shares with it.
export const copyTexts = {
  'copy.tabLink': ['Video Link', '视频链接', '影片連結'],
  'copy.tabLocal': ['Local File', '本地文件', '本機檔案'],
  'copy.localDescription': ['Choose a local video to transcribe its speech on this computer.', '选择本地视频，在本机识别其中的语音。', '選擇本機影片，在本機辨識其中的語音。'],
  'copy.localTitle': ['Local Video', '本地视频', '本機影片'],
  'copy.localHint': ['The audio is extracted and recognized on this computer. Nothing is uploaded.', '音频在本机提取并识别，不会上传任何内容。', '音訊在本機擷取並辨識，不會上傳任何內容。'],
  'copy.selectVideo': ['Select Video', '选择视频', '選擇影片'],
  'copy.changeVideo': ['Choose Another Video', '更换视频', '更換影片'],
  'copy.noVideo': ['No video selected', '未选择视频', '未選擇影片'],
  'copy.fileName': ['File: {{name}}', '文件：{{name}}', '檔案：{{name}}'],
  'copy.duration': ['Duration: {{duration}}', '时长：{{duration}}', '時長：{{duration}}'],
  'copy.probing': ['Reading the video...', '正在读取视频...', '正在讀取影片...'],
  'copy.start': ['Extract Transcript', '提取文案', '擷取文案'],
  'copy.extracting': ['Extracting audio', '正在提取音频', '正在擷取音訊'],
  'copy.recognizing': ['Recognizing speech on this computer...', '正在本地识别语音...', '正在本機辨識語音...'],
  'copy.failed': ['Extraction failed', '提取失败', '擷取失敗'],
  'copy.recognizedText': ['Recognized Text', '识别文案', '辨識文案'],
  'copy.textPlaceholder': ['The complete transcript will appear here after recognition.', '识别完成后，完整文案会显示在这里。', '辨識完成後，完整文案會顯示在這裡。'],
  'copy.characterCount': ['Characters: {{count}}', '字数：{{count}}', '字數：{{count}}'],
  'copy.copyText': ['Copy Text', '复制文案', '複製文案'],
  'copy.exportTxt': ['Export TXT', '导出 TXT', '匯出 TXT'],
  'copy.copied': ['Text copied to the clipboard', '文案已复制到剪贴板', '文案已複製到剪貼簿'],
  'copy.copyFailed': ['Copy failed. Select the text and copy it manually.', '复制失败，请手动选择文案复制。', '複製失敗，請手動選取文案複製。'],
  'copy.needsDesktop': ['Transcription must run in the desktop app.', '文案提取需要在桌面软件中运行。', '文案擷取需要在桌面軟體中執行。'],
  'copy.outputNeedsDesktop': ['The output folder can be set only in the desktop app.', '输出目录只能在桌面软件中设置。', '輸出資料夾只能在桌面軟體中設定。'],
} satisfies TextRows;
