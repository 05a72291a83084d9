import type { TextRows } from '../textTables';

export const shotTexts = {
  'shot.invalidVoiceover': ['The voiceover for “{{name}}” has an invalid duration. Add it again.', '镜头“{{name}}”的配音时长无效，请重新添加。', '鏡頭「{{name}}」的配音時長無效，請重新新增。'],
  'shot.defaultName': ['Shot {{letter}}', '镜头{{letter}}', '鏡頭{{letter}}'],
  'shot.voiceoverMaterialShort': ['“{{name}}” needs {{seconds}} more seconds of video. Add material before generating.', '“{{name}}”还需要 {{seconds}} 秒视频素材，请先添加素材再生成。', '「{{name}}」還需要 {{seconds}} 秒影片素材，請先新增素材再生成。'],
  'shot.voiceoverTailTooShort': ['“{{name}}” would end with a very short image. Add a longer video clip.', '“{{name}}”的结尾画面会过短，请添加更长的视频素材。', '「{{name}}」的結尾畫面會過短，請新增更長的影片素材。'],
  'shot.copySuffix': ['{{name}} Copy', '{{name}} 副本', '{{name}} 副本'],
} satisfies TextRows;
