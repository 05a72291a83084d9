// The page's path chooser in a dialog of its own: the folder shown and its entries (what the
// dialog's filters admit), and a field of one path or several. Mounted once; the file dialog
// wrapper asks it where the shell has no native dialog, one request after another.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Button, Input, Modal, Typography } from 'antd';
import { ArrowUpOutlined, FileOutlined, FolderOutlined } from '@ant-design/icons';
import { errorMessage, invokeRaw } from './ipc';
import type { TextKey, TextValues } from './i18n/language';
import { useI18n } from './i18n/LanguageProvider';
import {
  type ChooserAnswer,
  type ChooserRequest,
  type FolderListing,
  LIST_FOLDER_CALL,
  type ListFolder,
  joinPath,
  parentFolder,
  pickEntry,
  resolveChoice,
  setChooserHost,
  startingPoint,
  typedPaths,
} from './pathChooser';

/** Entries drawn at most: a huge folder's others are reached by typing their name. */
const SHOWN_ENTRIES = 500;

const listFolder: ListFolder = (path, options) =>
  invokeRaw<FolderListing>(LIST_FOLDER_CALL, {
    path,
    options: { directory: options.directory, filters: options.filters },
  });

interface Pending {
  id: number;
  request: ChooserRequest;
  resolve: (answer: ChooserAnswer) => void;
}

type Notice = { key: TextKey; values?: TextValues; detail?: string };

// Where the last chooser was: the next one opens there, as a native dialog would.
let lastFolder: string | null = null;
let nextRequest = 1;

export function PathChooserHost() {
  const [queue, setQueue] = useState<Pending[]>([]);
  useEffect(() => {
    setChooserHost(
      (request) =>
        new Promise<ChooserAnswer>((resolve) => setQueue((q) => [...q, { id: nextRequest++, request, resolve }])),
    );
    return () => setChooserHost(null);
  }, []);
  const current = queue[0];
  const finish = useCallback((answer: ChooserAnswer) => {
    setQueue((q) => {
      q[0]?.resolve(answer);
      return q.slice(1);
    });
  }, []);
  if (!current) return null;
  return <PathChooser key={current.id} pending={current} onDone={finish} />;
}

function PathChooser({ pending, onDone }: { pending: Pending; onDone: (answer: ChooserAnswer) => void }) {
  const { t } = useI18n();
  const { request } = pending;
  const start = useRef(startingPoint(request, lastFolder));
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [text, setText] = useState(start.current.text);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [replacing, setReplacing] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const done = useRef(false);

  const answer = useCallback(
    (value: ChooserAnswer) => {
      if (done.current) return;
      done.current = true;
      onDone(value);
    },
    [onDone],
  );

  const open = useCallback(
    async (path: string | undefined, fallback = false) => {
      try {
        const next = await listFolder(path, request);
        lastFolder = next.path;
        setListing(next);
        setNotice(null);
        return true;
      } catch (err) {
        // A proposed folder that is gone opens the home folder instead.
        if (fallback && path !== undefined) return open(undefined);
        setNotice({ key: 'pathChooser.cannotOpen', values: { path: path ?? '~' }, detail: errorMessage(err) });
        return false;
      }
    },
    [request],
  );

  useEffect(() => {
    void open(start.current.folder ?? undefined, true);
  }, [open]);

  const enter = async (path: string) => {
    if (await open(path)) {
      setReplacing(null);
      if (!request.save) setText('');
    }
  };

  const confirm = async () => {
    if (!listing || busy) return;
    setBusy(true);
    try {
      const outcome = await resolveChoice(request, listing.path, text, listFolder, replacing);
      if (outcome.kind === 'answer') answer(outcome.answer);
      else if (outcome.kind === 'enter') await enter(outcome.folder);
      else if (outcome.kind === 'replace') {
        setReplacing(outcome.path);
        setNotice(null);
      } else setNotice({ key: outcome.key, values: outcome.values });
    } finally {
      setBusy(false);
    }
  };

  const pick = (name: string, kind: 'folder' | 'file') => {
    if (!listing) return;
    const path = joinPath(listing.path, name);
    if (kind === 'folder') return void enter(path);
    setReplacing(null);
    setText((now) => (request.save ? name : pickEntry(now, path, request.multiple)));
  };

  const title = request.save ? 'pathChooser.titleSave' : request.directory ? 'pathChooser.titleFolder' : 'pathChooser.titleOpen';
  const label = request.save
    ? 'pathChooser.saveLabel'
    : request.directory
      ? 'pathChooser.folderLabel'
      : request.multiple
        ? 'pathChooser.pathsLabel'
        : 'pathChooser.pathLabel';
  const okText = replacing
    ? t('pathChooser.replace')
    : request.save
      ? t('common.save')
      : request.directory
        ? t('pathChooser.choose')
        : t('common.open');
  const filters = request.filters.map((f) => `${f.name} (${f.extensions.join(', ')})`).join('; ');
  // Hidden entries stay out of the list, as in the native dialog; their names can still be typed.
  const entries = (listing?.entries ?? []).filter((e) => !e.name.startsWith('.'));
  const picked = new Set(listing ? typedPaths(text, listing.path) : []);
  const isPicked = (name: string) => listing !== null && picked.has(joinPath(listing.path, name));

  return (
    <Modal
      open
      centered
      width={640}
      title={t(title)}
      onCancel={() => answer(null)}
      onOk={() => void confirm()}
      okText={okText}
      cancelText={t('common.cancel')}
      okButtonProps={{ loading: busy, disabled: !listing, danger: replacing !== null }}
      destroyOnHidden
    >
      <div data-testid="path-chooser" style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
          <Button
            size="small"
            icon={<ArrowUpOutlined />}
            aria-label={t('pathChooser.up')}
            title={t('pathChooser.up')}
            disabled={!listing || listing.path === '/'}
            onClick={() => listing && void enter(parentFolder(listing.path))}
          />
          <Typography.Text code data-testid="path-chooser-folder" style={{ overflowWrap: 'anywhere' }}>
            {listing?.path ?? '…'}
          </Typography.Text>
        </div>
        <Typography.Text type="secondary">
          {request.directory
            ? t('pathChooser.showingFolders')
            : filters === ''
              ? null
              : t('pathChooser.showing', { filters })}
        </Typography.Text>
        <div
          role="listbox"
          aria-label={listing?.path}
          style={{ height: 240, overflowY: 'auto', border: '1px solid rgba(128,128,128,0.3)', borderRadius: 6, padding: 4 }}
        >
          {listing && entries.length === 0 ? <Typography.Text type="secondary">{t('pathChooser.empty')}</Typography.Text> : null}
          {entries.slice(0, SHOWN_ENTRIES).map((e) => (
            <Button
              key={e.kind + e.name}
              type="text"
              block
              role="option"
              data-testid="path-chooser-entry"
              data-kind={e.kind}
              aria-selected={isPicked(e.name)}
              icon={e.kind === 'folder' ? <FolderOutlined /> : <FileOutlined />}
              style={{
                justifyContent: 'flex-start',
                textAlign: 'left',
                background: isPicked(e.name) ? 'rgba(22,119,255,0.12)' : undefined,
              }}
              onClick={() => pick(e.name, e.kind)}
            >
              {e.name}
            </Button>
          ))}
          {entries.length > SHOWN_ENTRIES ? (
            <Typography.Text type="secondary">{t('pathChooser.more', { count: entries.length - SHOWN_ENTRIES })}</Typography.Text>
          ) : null}
        </div>
        <label style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
          <span>{t(label)}</span>
          <Input.TextArea
            data-testid="path-chooser-input"
            autoFocus
            value={text}
            autoSize={{ minRows: request.multiple ? 3 : 1, maxRows: 6 }}
            onChange={(e) => {
              setText(e.target.value);
              setReplacing(null);
            }}
            onKeyDown={(e) => {
              // One path: Enter confirms; several: Enter starts the next line and Ctrl+Enter confirms.
              if (e.key === 'Enter' && (!request.multiple || e.ctrlKey)) {
                e.preventDefault();
                void confirm();
              }
            }}
          />
        </label>
        {replacing ? (
          <Typography.Text type="warning" data-testid="path-chooser-replace">
            {t('pathChooser.replaceAsk', { name: replacing.slice(replacing.lastIndexOf('/') + 1) })}
          </Typography.Text>
        ) : null}
        {notice ? (
          <Typography.Text type="danger" data-testid="path-chooser-error">
            {t(notice.key, notice.values)}
            {notice.detail ? ` (${notice.detail})` : ''}
          </Typography.Text>
        ) : null}
      </div>
    </Modal>
  );
}
