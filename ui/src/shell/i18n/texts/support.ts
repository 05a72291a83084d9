import type { TextRows } from '../textTables';

export const supportTexts = {
  'support.groupName': ['BelquorVantrel community group', 'BelquorVantrel 交流群', 'BelquorVantrel 交流群組'],
  'support.groupUnavailable': ['QQ group number is not configured', 'QQ群号暂未配置', 'QQ 群號尚未設定'],
  'support.copyFailed': ['Copy failed. Copy the QQ group number manually: {{number}}', '复制失败，请手动复制QQ群号：{{number}}', '複製失敗，請手動複製 QQ 群號：{{number}}'],
  'support.copied': ['QQ group number copied: {{number}}', 'QQ群号已复制：{{number}}', 'QQ 群號已複製：{{number}}'],
  'support.copiedJoinHint': ['Group number copied. Open QQ and search for it to join.', '群号已复制，请打开QQ搜索群号加入。', '群號已複製，請開啟 QQ 搜尋群號加入。'],
  'support.unsupportedLink': ['This QQ group invite link format is not supported', 'QQ群邀请链接格式不受支持', 'QQ 群邀請連結格式不受支援'],
  'support.openFailed': ['Failed to open the QQ group invite link', '打开QQ群邀请链接失败', '開啟 QQ 群邀請連結失敗'],
  'support.join': ['Join QQ Group', '打开QQ加群', '開啟 QQ 加入群組'],
  'support.copyNumber': ['Copy Group Number', '复制群号', '複製群號'],
  'support.groupNumber': ['QQ Group: {{number}}', 'QQ群：{{number}}', 'QQ 群：{{number}}'],
  'support.unconfigured': ['Not configured', '暂未配置', '尚未設定'],
  'support.description': ['Join the community group for software support, updates, suggestions, and new media or international trade discussions.', '遇到软件问题、新媒体/外贸交流、软件更新、软件建议等问题，欢迎加入交流群反馈。', '若遇到軟體問題，或想交流新媒體、外貿、軟體更新及建議，歡迎加入交流群組回饋。'],
} satisfies TextRows;
