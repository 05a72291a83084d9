import type { TextRows } from '../textTables';

export const validationTexts: TextRows = {
  'validation.addMaterialFirst': ['Add material first', '请先添加素材', '請先新增素材'],
  'validation.shotDurationRange': ['Shot duration must be between 0.1 and {{maximum}} seconds', '镜头时长必须在 0.1 至 {{maximum}} 秒之间', '鏡頭時長必須在 0.1 至 {{maximum}} 秒之間'],
};
