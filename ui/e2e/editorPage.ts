// Helpers for the mix editor's end-to-end tests: media made with ffmpeg at test time,
// and a running vantrel whose file dialogs answer from a script.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { type ServedApp, serveVantrel } from './vantrel';

export interface Clip {
  name: string;
  /** An ffmpeg lavfi source; different sources give different contents. */
  source: string;
  seconds: number;
}

function ffmpeg(args: string[]): void {
  execFileSync('ffmpeg', ['-v', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
}

/** Small H.264/AAC clips, one per entry, in a new folder; the paths in the given order. */
export function makeClipFolder(root: string, clips: readonly Clip[]): string[] {
  const folder = join(root, 'clips');
  mkdirSync(folder, { recursive: true });
  return clips.map((clip) => {
    const path = join(folder, clip.name);
    ffmpeg([
      '-f', 'lavfi', '-i', `${clip.source}=size=320x240:rate=25:duration=${clip.seconds}`,
      '-f', 'lavfi', '-i', `sine=frequency=440:duration=${clip.seconds}`,
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', path,
    ]);
    return path;
  });
}

export function makeVoiceFile(root: string): string {
  const path = join(root, 'voice.wav');
  ffmpeg(['-f', 'lavfi', '-i', 'sine=frequency=330:duration=1', path]);
  return path;
}

export type DialogAnswer = string | string[] | null;

export interface EditorApp extends ServedApp {
  /** A folder of the test's own, removed afterwards. */
  workDir: string;
}

/**
 * Starts vantrel with its file dialogs answered, one element per dialog opened, from
 * the answers that `answers` builds in the test's work folder.
 */
export async function serveWithDialogs(
  answers: (workDir: string) => DialogAnswer[],
  env: (workDir: string) => Record<string, string> = () => ({}),
): Promise<{ app: EditorApp; close: () => Promise<void> }> {
  const workDir = mkdtempSync(join(tmpdir(), 'vantrel-editor-e2e-'));
  try {
    const script = join(workDir, 'dialogs.json');
    writeFileSync(script, JSON.stringify(answers(workDir)));
    const { app, close } = await serveVantrel({ ...env(workDir), VANTREL_DIALOG_SCRIPT: script });
    return {
      app: { ...app, workDir },
      close: async () => {
        await close();
        rmSync(workDir, { recursive: true, force: true });
      },
    };
  } catch (err) {
    rmSync(workDir, { recursive: true, force: true });
    throw err;
  }
}
