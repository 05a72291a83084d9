import { afterEach, describe, expect, it, vi } from 'vitest';
import { type Answer, installWindow } from '../testing/fakeShell';
import {
  type DiagnosticEvent,
  PENDING_DIAGNOSTIC_KEY,
  REDACTED_LINE,
  createDiagnosticCapture,
  diagnosticText,
  flushPendingDiagnostic,
  redactDiagnosticEvent,
  redactDiagnosticText,
  reportBoundaryError,
  reportDiagnostic,
} from './diagnostics';
import { type TextKey, translateIn } from './i18n/language';

afterEach(() => vi.unstubAllGlobals());

const event = (message: string, extra: Partial<DiagnosticEvent> = {}): DiagnosticEvent => ({
  event_type: 'renderer_error',
  message,
  stack: null,
  current_page: 'editor',
  task_status: 'idle',
  signal: null,
  ...extra,
});

/** A shell whose diagnostic writes succeed or fail as `answer` says; the sent events are kept. */
function diagnosticShell(answer: Answer = () => '/logs/crash/crash-20250101.log') {
  const shell = installWindow(answer);
  const sent = () =>
    shell.calls.filter((call) => call.cmd === 'write_renderer_diagnostic').map((call) => call.args.event as DiagnosticEvent);
  return { ...shell, sent, slot: () => shell.storage.items.get(PENDING_DIAGNOSTIC_KEY) };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('redactDiagnosticText', () => {
  it('hides every line with a secret word, in any letter case, and keeps the others', () => {
    const text = 'GET /api\r\nAuthorization: Bearer abc\nset-COOKIE: s=1\nuser Password=x\nx-token: t\nfine line';
    expect(redactDiagnosticText(text)).toBe(
      ['GET /api', REDACTED_LINE, REDACTED_LINE, REDACTED_LINE, REDACTED_LINE, 'fine line'].join('\n'),
    );
  });

  it('cuts to 24,000 characters before it looks at the lines', () => {
    const text = 'a'.repeat(23_990) + 'b'.repeat(10) + 'password'.repeat(750);
    expect(text.length).toBe(30_000);
    expect(redactDiagnosticText(text)).toBe('a'.repeat(23_990) + 'b'.repeat(10));
  });

  it.each<[string, string, string]>([
    ['a final line feed', 'one\n', 'one'],
    ['a final carriage return and line feed', 'one\r\n', 'one'],
    ['two lines and a final line feed', 'one\ntwo\n', 'one\ntwo'],
    ['a lone line feed', '\n', ''],
    ['two line feeds', '\n\n', '\n'],
    ['a carriage return without a line feed', 'one\r', 'one\r'],
    ['a cut right after a line feed', 'a'.repeat(23_999) + '\ntoken', 'a'.repeat(23_999)],
  ])('ends lines as the native log does: %s', (_case, text, expected) => {
    expect(redactDiagnosticText(text)).toBe(expected);
  });

  it('counts a character outside the basic plane as one', () => {
    const text = '😀'.repeat(24_001);
    expect(Array.from(redactDiagnosticText(text))).toHaveLength(24_000);
  });

  it('gives empty optional fields as null and redacts the others', () => {
    const copy = redactDiagnosticEvent(
      event('token=1\nok', { stack: 'at x\ncookie: y', current_page: '', task_status: 'idle', signal: null }),
    );
    expect(copy).toEqual({
      event_type: 'renderer_error',
      message: `${REDACTED_LINE}\nok`,
      stack: `at x\n${REDACTED_LINE}`,
      current_page: null,
      task_status: 'idle',
      signal: null,
    });
  });
});

describe('reportDiagnostic', () => {
  it('does nothing in a plain browser', async () => {
    const { storage } = installWindow();
    await reportDiagnostic(event('boom'));
    expect(storage.items.size).toBe(0);
  });

  it('sends the redacted copy and clears the slot after the write', async () => {
    const shell = diagnosticShell();
    await reportDiagnostic(event('Authorization: Bearer abc\nafter'));
    expect(shell.sent()).toEqual([expect.objectContaining({ message: `${REDACTED_LINE}\nafter` })]);
    expect(shell.slot()).toBeUndefined();
  });

  it('keeps the record parked when the write fails, and never fails itself', async () => {
    const shell = diagnosticShell(() => Promise.reject('disk full'));
    await expect(reportDiagnostic(event('boom'))).resolves.toBeUndefined();
    expect(JSON.parse(shell.slot()!)).toMatchObject({ message: 'boom' });
  });

  it('still sends when storage refuses the parking', async () => {
    const shell = diagnosticShell();
    shell.storage.failWrites = true;
    await reportDiagnostic(event('boom'));
    expect(shell.sent()).toHaveLength(1);
  });

  it('leaves a later record parked when an earlier write confirms', async () => {
    let confirmFirst!: () => void;
    const shell = diagnosticShell((_cmd, args) =>
      (args.event as DiagnosticEvent).message === 'first'
        ? new Promise<string>((resolve) => (confirmFirst = () => resolve('ok')))
        : Promise.reject('refused'),
    );
    const first = reportDiagnostic(event('first'));
    await reportDiagnostic(event('second'));
    confirmFirst();
    await first;
    expect(JSON.parse(shell.slot()!)).toMatchObject({ message: 'second' });
  });
});

describe('flushPendingDiagnostic', () => {
  it('sends the parked record unchanged and clears it', async () => {
    const shell = diagnosticShell();
    const parked = { event_type: 'renderer_error', message: 'from last run', stack: null, extra: 1 };
    shell.storage.setItem(PENDING_DIAGNOSTIC_KEY, JSON.stringify(parked));
    await flushPendingDiagnostic();
    expect(shell.sent()).toEqual([parked]);
    expect(shell.slot()).toBeUndefined();
  });

  it.each([
    ['a record that is no JSON', '{not json', 'ok'],
    ['a refused write', JSON.stringify(event('x')), 'fail'],
  ])('keeps %s in the slot', async (_name, text, outcome) => {
    const shell = diagnosticShell(() => (outcome === 'ok' ? 'ok' : Promise.reject('refused')));
    shell.storage.setItem(PENDING_DIAGNOSTIC_KEY, text);
    await flushPendingDiagnostic();
    expect(shell.slot()).toBe(text);
    if (outcome === 'ok') expect(shell.sent()).toEqual([]);
  });

  it('sends nothing when the slot is empty', async () => {
    const shell = diagnosticShell();
    await flushPendingDiagnostic();
    expect(shell.calls).toEqual([]);
  });
});

describe('createDiagnosticCapture', () => {
  it('sends the same error once, and again only after 50 others', async () => {
    const shell = diagnosticShell();
    const capture = createDiagnosticCapture(() => ({ currentPage: 'plans', taskStatus: 'idle' }));
    const repeated = { message: 'same', error: new Error('same') };
    for (let i = 0; i < 5; i += 1) capture.onError(repeated);
    for (let i = 0; i < 49; i += 1) capture.onError({ message: `other ${i}`, error: null });
    capture.onError(repeated);
    capture.onError({ message: 'the fiftieth other', error: null });
    capture.onError(repeated);
    await settle();
    const messages = shell.sent().map((sent) => sent.message);
    expect(messages.filter((message) => message === 'same')).toHaveLength(2);
    expect(messages).toHaveLength(52);
  });

  it('names an empty window error and takes the stack of its error object', async () => {
    const shell = diagnosticShell();
    const error = new Error('inner');
    createDiagnosticCapture(() => ({})).onError({ message: '', error });
    await settle();
    expect(shell.sent()).toEqual([
      {
        event_type: 'renderer_error',
        message: 'Renderer error',
        stack: error.stack,
        current_page: null,
        task_status: null,
        signal: null,
      },
    ]);
  });

  it('sends a rejection with a text reason as its message and no stack, with the context of that moment', async () => {
    const shell = diagnosticShell();
    let page = 'editor';
    const capture = createDiagnosticCapture(() => ({ currentPage: page, taskStatus: 'render_queue_running' }));
    page = 'jobs';
    capture.onRejection({ reason: 'plain text' });
    capture.onRejection({ reason: new TypeError('typed') });
    await settle();
    expect(shell.sent()).toEqual([
      expect.objectContaining({
        event_type: 'unhandled_rejection',
        message: 'plain text',
        stack: null,
        current_page: 'jobs',
        task_status: 'render_queue_running',
      }),
      expect.objectContaining({ message: 'typed', stack: expect.stringContaining('TypeError: typed') }),
    ]);
  });
});

describe('the error boundary', () => {
  it('reports with the component stack and without page or task', async () => {
    const shell = diagnosticShell();
    const error = new Error('render failed');
    await reportBoundaryError(error, '\n    at Page\n    at Root');
    expect(shell.sent()).toEqual([
      {
        event_type: 'react_error_boundary',
        message: 'render failed',
        stack: `${error.stack}\n\n    at Page\n    at Root`,
        current_page: null,
        task_status: null,
        signal: null,
      },
    ]);
  });

  it('leaves empty parts out of the diagnostic text', () => {
    const t = (key: TextKey, values?: Record<string, unknown>) => translateIn('en-US', key, values);
    expect(diagnosticText(t, { time: 'T', message: '', stack: '', componentStack: '  at A' })).toBe(
      'Time: T\nError: Unknown error\n  at A',
    );
  });
});
