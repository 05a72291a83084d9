import type { TextRows } from '../textTables';

export const shotTexts: TextRows = {
  'shot.invalidVoiceover': ['The voiceover for “{{name}}” has an invalid duration. Add it again.', '镜头“{{name}}”的配音时长无效，请重新添加。', '鏡頭「{{name}}」的配音時長無效，請重新新增。'],
  'shot.defaultName': ['Shot {{letter}}', '镜头{{letter}}', '鏡頭{{letter}}'],
  'shot.copySuffix': ['{{name}} Copy', '{{name}} 副本', '{{name}} 副本'],
};
