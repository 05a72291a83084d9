import { afterEach, describe, expect, it, vi } from 'vitest';
import { installWindow } from '../testing/fakeShell';
import { SPLIT_DESKTOP_ONLY, pickRecomposeMusicFiles, pickSplitFolder, pickSplitVideoFiles, probeSplitInputs } from './splitCommands';

afterEach(() => vi.unstubAllGlobals());

describe('split wrappers', () => {
  it('refuse outside the desktop application', async () => {
    installWindow();
    await expect(probeSplitInputs(['/v/a.mp4'])).rejects.toThrow(SPLIT_DESKTOP_ONLY);
    await expect(pickSplitVideoFiles()).rejects.toThrow(SPLIT_DESKTOP_ONLY);
  });

  it('answer an empty probe without a command and pass no progress id without a callback', async () => {
    const shell = installWindow(() => []);
    expect(await probeSplitInputs([])).toEqual([]);
    expect(shell.calls).toEqual([]);
    await probeSplitInputs(['/v']);
    expect(shell.calls).toEqual([{ cmd: 'probe_split_extract_inputs', args: { paths: ['/v'] } }]);
  });

  it('turn dialog answers into lists and single folders', async () => {
    const answers: unknown[] = ['/v/one.mp4', null, ['/m/a.mp3', '/m/b.wav'], null];
    const shell = installWindow(() => answers.shift());
    expect(await pickSplitVideoFiles()).toEqual(['/v/one.mp4']);
    expect(await pickSplitVideoFiles()).toEqual([]);
    expect(await pickRecomposeMusicFiles()).toEqual(['/m/a.mp3', '/m/b.wav']);
    expect(await pickSplitFolder()).toBeNull();
    const options = shell.calls.map((c) => c.args.options as { directory: boolean; filters?: { name: string; extensions: string[] }[] });
    expect(options[2].filters).toEqual([{ name: 'Audio', extensions: ['mp3', 'wav', 'aac', 'm4a', 'flac', 'ogg', 'wma'] }]);
    expect(options[3].directory).toBe(true);
    expect(options[0].filters?.[0].extensions).toEqual(['mp4', 'mov', 'm4v', 'avi', 'mkv', 'webm', 'flv', 'wmv']);
  });
});
