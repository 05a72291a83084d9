import type { TextRows } from '../textTables';

// The page's own path chooser, shown in place of the native file dialog where there is none.
export const pathChooserTexts = {
  'pathChooser.titleOpen': ['Open', '打开', '開啟'],
  'pathChooser.titleFolder': ['Choose Folder', '选择文件夹', '選擇資料夾'],
  'pathChooser.titleSave': ['Save As', '另存为', '另存新檔'],
  'pathChooser.up': ['Up one folder', '上一级文件夹', '上一層資料夾'],
  'pathChooser.showing': ['Showing folders and {{filters}}', '显示文件夹和{{filters}}', '顯示資料夾和{{filters}}'],
  'pathChooser.showingFolders': ['Showing folders only', '仅显示文件夹', '僅顯示資料夾'],
  'pathChooser.empty': ['Nothing to choose in this folder', '此文件夹中没有可选择的项目', '此資料夾中沒有可選擇的項目'],
  'pathChooser.more': ['{{count}} more not shown: type the name', '还有 {{count}} 项未显示，请输入名称', '還有 {{count}} 項未顯示，請輸入名稱'],
  'pathChooser.pathsLabel': ['Paths, one per line (a name alone is looked up in this folder)', '路径，每行一个（只写名称时在当前文件夹中查找）', '路徑，每行一個（只寫名稱時在目前資料夾中尋找）'],
  'pathChooser.pathLabel': ['Path (a name alone is looked up in this folder)', '路径（只写名称时在当前文件夹中查找）', '路徑（只寫名稱時在目前資料夾中尋找）'],
  'pathChooser.folderLabel': ['Folder path (empty: the folder shown)', '文件夹路径（留空则选择当前文件夹）', '資料夾路徑（留空則選擇目前資料夾）'],
  'pathChooser.saveLabel': ['File name or path', '文件名或路径', '檔案名稱或路徑'],
  'pathChooser.choose': ['Choose', '选择', '選擇'],
  'pathChooser.replace': ['Replace', '替换', '取代'],
  'pathChooser.replaceAsk': ['"{{name}}" already exists. Replace it?', '“{{name}}”已存在，要替换吗？', '「{{name}}」已存在，要取代嗎？'],
  'pathChooser.chooseFile': ['Choose a file or type its path', '请选择文件或输入其路径', '請選擇檔案或輸入其路徑'],
  'pathChooser.nameNeeded': ['Type a file name', '请输入文件名', '請輸入檔案名稱'],
  'pathChooser.oneOnly': ['Choose only one', '只能选择一项', '只能選擇一項'],
  'pathChooser.notAdmitted': ['No file of an accepted type: {{path}}', '找不到可接受类型的文件：{{path}}', '找不到可接受類型的檔案：{{path}}'],
  'pathChooser.isFolder': ['A folder, not a file: {{path}}', '这是文件夹，不是文件：{{path}}', '這是資料夾，不是檔案：{{path}}'],
  'pathChooser.notFolder': ['No such folder: {{path}}', '找不到文件夹：{{path}}', '找不到資料夾：{{path}}'],
  'pathChooser.cannotOpen': ['Cannot open the folder {{path}}', '无法打开文件夹 {{path}}', '無法開啟資料夾 {{path}}'],
  'pathChooser.unavailable': ['No file dialog can be shown here', '此处无法显示文件选择框', '此處無法顯示檔案選擇框'],
} satisfies TextRows;
