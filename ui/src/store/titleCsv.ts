// Title lists in CSV: a header row naming the title column (and optionally tags), one title per row.
import { translate } from '../shell/i18n/language';

export interface TitleCsvRow {
  title: string;
  tags: string[];
}

const TITLE_COLUMNS = ['title', '标题', 'name'];
const TAG_COLUMNS = ['tags', '标签'];

function csvRecords(text: string): string[][] {
  const records: string[][] = [];
  let record: string[] = [];
  let field = '';
  let quoted = false;
  const endRecord = () => {
    record.push(field);
    field = '';
    if (!(record.length === 1 && record[0] === '')) records.push(record);
    record = [];
  };
  for (let i = 0; i < text.length; i += 1) {
    const ch = text[i];
    if (quoted) {
      if (ch !== '"') field += ch;
      else if (text[i + 1] === '"') {
        field += '"';
        i += 1;
      } else quoted = false;
    } else if (ch === '"') quoted = true;
    else if (ch === ',') {
      record.push(field);
      field = '';
    } else if (ch === '\r' || ch === '\n') {
      if (ch === '\r' && text[i + 1] === '\n') i += 1;
      endRecord();
    } else field += ch;
  }
  if (field !== '' || record.length > 0) endRecord();
  return records;
}

export function parseTitleCsv(text: string): TitleCsvRow[] {
  const [header, ...rows] = csvRecords(text);
  const names = (header ?? []).map((name) => name.trim().toLowerCase());
  const titleAt = names.findIndex((name) => TITLE_COLUMNS.includes(name));
  if (titleAt < 0) throw new Error(translate('project.titleColumnMissing'));
  const tagsAt = names.findIndex((name) => TAG_COLUMNS.includes(name));
  return rows
    .map((row) => ({
      title: (row[titleAt] ?? '').trim(),
      tags: tagsAt < 0 ? [] : (row[tagsAt] ?? '').split(/[;；,，]/).map((tag) => tag.trim()).filter((tag) => tag !== ''),
    }))
    .filter((row) => row.title !== '');
}
