import type { TextRows } from '../textTables';

// The Generation Tasks page and the render failures its tasks show.
export const fixedAudioTasksTexts = {
  'fixedAudioTasks.title': ['Generation Tasks', '生成任务', '生成任務'],
  'fixedAudioTasks.description': [
    'Tasks render one at a time. A failed task does not stop the rest.',
    '任务逐个生成，单个任务失败不会影响其余任务。',
    '任務逐一生成，單一任務失敗不會影響其餘任務。',
  ],
  'fixedAudioTasks.startQueue': ['Start Generating', '开始生成', '開始生成'],
  'fixedAudioTasks.clearAll': ['Clear All', '清空全部', '清除全部'],
  'fixedAudioTasks.clearAllConfirm': [
    'Clear all task records? Active tasks will be stopped first. Generated video files will not be deleted.',
    '确定清空全部任务记录吗？进行中的任务会先停止，已生成的视频文件不会被删除。',
    '確定清除全部任務紀錄嗎？進行中的任務會先停止，已生成的影片檔案不會被刪除。',
  ],
  'fixedAudioTasks.clearedAll': ['Cleared {{count}} task records', '已清空 {{count}} 条任务记录', '已清除 {{count}} 筆任務紀錄'],
  'fixedAudioTasks.empty': ['No generation tasks', '暂无生成任务', '尚無生成任務'],
  'fixedAudioTasks.name': ['Task', '任务', '任務'],
  'fixedAudioTasks.taskName': ['Fixed-Audio Video {{number}}', '固音视频 {{number}}', '固音影片 {{number}}'],
  'fixedAudioTasks.output': ['Output File', '输出文件', '輸出檔案'],
  'fixedAudioTasks.error': ['Error', '错误信息', '錯誤訊息'],
  'fixedAudioTasks.actions': ['Actions', '操作', '操作'],
  'fixedAudioTasks.statusPending': ['Pending', '等待中', '等待中'],
  'fixedAudioTasks.statusRendering': ['Generating', '生成中', '生成中'],
  'fixedAudioTasks.statusCompleted': ['Completed', '已完成', '已完成'],
  'fixedAudioTasks.statusFailed': ['Failed', '失败', '失敗'],
  'fixedAudioTasks.statusCanceled': ['Canceled', '已取消', '已取消'],
  'fixedAudioTasks.statusInterrupted': ['Interrupted', '已中断', '已中斷'],
  'fixedAudio.error.audioMissing': [
    'The fixed audio file is missing. Select it again.',
    '固定音频文件不存在，请重新选择。',
    '固定音訊檔案不存在，請重新選擇。',
  ],
  'fixedAudio.error.audioInvalid': ['The fixed audio file cannot be read.', '无法读取固定音频文件。', '無法讀取固定音訊檔案。'],
  'fixedAudio.error.audioChanged': [
    'The playable voice-over duration differs from the plan. Add the audio again and regenerate the plan.',
    '配音的实际可播放时长与方案不一致，请重新添加音频并重新生成方案。',
    '配音的實際可播放長度與方案不一致，請重新新增音訊並重新產生方案。',
  ],
  'fixedAudio.error.backgroundMusicMissing': [
    'The background music file is missing or unreadable. Add it again and regenerate the plan.',
    '背景音乐文件不存在或无法读取，请重新添加并重新生成方案。',
    '背景音樂檔案不存在或無法讀取，請重新新增並重新產生方案。',
  ],
  'fixedAudio.error.sourceMissing': ['A planned video material is missing.', '方案中的视频素材不存在。', '方案中的影片素材不存在。'],
  'fixedAudio.error.sourceInvalid': ['A planned video material cannot be read.', '无法读取方案中的视频素材。', '無法讀取方案中的影片素材。'],
  'fixedAudio.error.sourceTooShort': [
    'Source video cannot cover the planned duration. Add material or regenerate the plan.',
    '源视频不足以覆盖方案时长，请补充素材或重新生成方案。',
    '來源影片不足以涵蓋方案長度，請補充素材或重新產生方案。',
  ],
  'fixedAudio.error.ffmpegMissing': [
    'The video processing component is missing. Reinstall the app.',
    '缺少视频处理组件，请重新安装软件。',
    '缺少影片處理元件，請重新安裝軟體。',
  ],
  'fixedAudio.error.outputInvalid': ['The generated file is invalid.', '生成的文件无效。', '產生的檔案無效。'],
  'fixedAudio.error.durationMismatch': [
    'The output duration does not match the fixed audio.',
    '输出时长与固定音频不一致。',
    '輸出長度與固定音訊不一致。',
  ],
  'fixedAudio.error.audioTruncated': [
    'The rendered audio is shorter than the source voice-over. Output was stopped to prevent an incomplete result.',
    '渲染出的音频比原配音短，为避免输出不完整的结果已停止输出。',
    '渲染出的音訊比原配音短，為避免輸出不完整的結果已停止輸出。',
  ],
  'fixedAudio.error.planDurationMismatch': [
    'The planned video duration does not match the fixed audio.',
    '方案的视频时长与固定音频不一致。',
    '方案的影片長度與固定音訊不一致。',
  ],
  'fixedAudio.error.renderFailed': [
    'Generation failed. Check the diagnostic log.',
    '生成失败，请查看诊断日志。',
    '產生失敗，請查看診斷日誌。',
  ],
  'fixedAudio.error.requestInvalid': [
    'The task settings are invalid. Generate the plans again.',
    '任务设置无效，请重新生成方案。',
    '任務設定無效，請重新產生方案。',
  ],
  'fixedAudio.error.planOutdated': [
    'This plan still contains a clip shorter than 0.5 s. Generate the plans again before rendering.',
    '该方案仍包含短于 0.5 秒的片段，请重新生成方案后再渲染。',
    '此方案仍包含短於 0.5 秒的片段，請重新產生方案後再渲染。',
  ],
} satisfies TextRows;
