// Starts the real executable in browser mode for one test and stops it afterwards.
import { type ChildProcess, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { test as base } from '@playwright/test';

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');

/** VANTREL_EXE names the executable; by default the build's, next to ui/. */
export function vantrelExecutable(): string {
  const exe = process.env.VANTREL_EXE ?? resolve(uiDir, '../build/vantrel');
  if (!existsSync(exe)) {
    throw new Error(`vantrel executable not found at ${exe}: build it first, or set VANTREL_EXE`);
  }
  return exe;
}

export interface ServedApp {
  /** The first stdout line's URL, token included. */
  url: string;
  origin: string;
  port: number;
  localAppData: string;
  /** XDG_CONFIG_HOME of the run: the start-with-the-system entry lands here, not in the user's own folder. */
  configHome: string;
  stderr: () => string;
}

const startTimeoutMs = 20_000;

function stop(child: ChildProcess): Promise<void> {
  const gone = child.pid === undefined || child.exitCode !== null || child.signalCode !== null;
  if (gone) return Promise.resolve();
  return new Promise((done) => {
    const kill = setTimeout(() => child.kill('SIGKILL'), 5_000);
    child.once('exit', () => {
      clearTimeout(kill);
      done();
    });
    child.kill('SIGTERM');
  });
}

export interface ServeOptions {
  /** A file-handle limit for the run (prlimit execs vantrel in its place). */
  fileHandles?: number;
  /** The run's folder, for a later start on the same data: the caller removes it. */
  home?: string;
}

export async function serveVantrel(
  extraEnv: Record<string, string> = {},
  options: ServeOptions = {},
): Promise<{ app: ServedApp; close: () => Promise<void> }> {
  const exe = vantrelExecutable();
  const home = options.home ?? mkdtempSync(join(tmpdir(), 'vantrel-e2e-'));
  const localAppData = join(home, 'localappdata');
  const configHome = join(home, 'config');
  const args = ['--serve', '--port', '0'];
  const limit = options.fileHandles;
  const [program, argv] = limit === undefined ? [exe, args] : ['prlimit', [`--nofile=${limit}:${limit}`, '--', exe, ...args]];
  const child = spawn(program, argv, {
    env: { ...process.env, LOCALAPPDATA: localAppData, XDG_CONFIG_HOME: configHome, TMPDIR: home, ...extraEnv },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr!.setEncoding('utf8').on('data', (chunk: string) => (stderr += chunk));

  const close = async () => {
    await stop(child);
    if (options.home === undefined) rmSync(home, { recursive: true, force: true });
  };

  try {
    const firstLine = await new Promise<string>((resolveLine, reject) => {
      const lines = createInterface({ input: child.stdout! });
      const timer = setTimeout(() => reject(new Error(`no VANTREL_URL line within ${startTimeoutMs} ms`)), startTimeoutMs);
      lines.once('line', (line) => {
        clearTimeout(timer);
        resolveLine(line);
      });
      child.once('exit', (code, signal) => {
        clearTimeout(timer);
        reject(new Error(`vantrel exited (code ${code}, signal ${signal}) before printing its URL`));
      });
      child.once('error', reject);
    });
    // Keep draining stdout so the child never blocks on a full pipe.
    child.stdout!.resume();
    const match = /^VANTREL_URL=(http:\/\/127\.0\.0\.1:(\d+)\/\?token=\S+)$/.exec(firstLine);
    if (!match) throw new Error(`unexpected first stdout line: ${JSON.stringify(firstLine)}`);
    const url = match[1];
    return {
      app: { url, origin: new URL(url).origin, port: Number(match[2]), localAppData, configHome, stderr: () => stderr },
      close,
    };
  } catch (err) {
    await close();
    throw new Error(`${(err as Error).message}\nstderr:\n${stderr}`);
  }
}

/** A test with its own running vantrel and a fresh local-data folder. */
export const test = base.extend<{ vantrel: ServedApp }>({
  vantrel: async ({}, use) => {
    const { app, close } = await serveVantrel();
    try {
      await use(app);
    } finally {
      await close();
    }
  },
});

export { expect } from '@playwright/test';
