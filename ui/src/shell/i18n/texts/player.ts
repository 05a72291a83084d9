import type { TextRows } from '../textTables';

export const playerTexts = {
  'player.windowCannotDecode': [
    'The player in this window could not decode {{format}}. It plays video through GStreamer: install its decoders (gstreamer1.0-libav and gstreamer1.0-plugins-bad; scripts/setup --run installs them), then open the video again.',
    '此窗口的播放器无法解码 {{format}}。它通过 GStreamer 播放视频：请安装其解码器（gstreamer1.0-libav 和 gstreamer1.0-plugins-bad；scripts/setup --run 会安装），然后重新打开视频。',
    '此視窗的播放器無法解碼 {{format}}。它透過 GStreamer 播放影片：請安裝其解碼器（gstreamer1.0-libav 與 gstreamer1.0-plugins-bad；scripts/setup --run 會安裝），然後重新開啟影片。',
  ],
  'player.browserCannotDecode': [
    'This browser could not decode {{format}}. Open the page in a browser that plays it (Chromium does), or convert the file with Compress & Convert.',
    '此浏览器无法解码 {{format}}。请在能播放它的浏览器（例如 Chromium）中打开页面，或用“压缩转换”转换该文件。',
    '此瀏覽器無法解碼 {{format}}。請在能播放它的瀏覽器（例如 Chromium）中開啟頁面，或用「壓縮轉換」轉換該檔案。',
  ],
  'player.unknownFormat': ['this video format', '此视频格式', '此影片格式'],
  'player.ownPreviewFormat': ['H.264 video with AAC sound (MP4)', 'H.264 视频与 AAC 音频（MP4）', 'H.264 影片與 AAC 音訊（MP4）'],
} satisfies TextRows;
