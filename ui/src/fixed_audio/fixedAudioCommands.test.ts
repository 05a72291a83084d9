import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, installEventShell } from '../testing/testShell';
import {
  FIXED_AUDIO_DESKTOP_REQUIRED,
  FIXED_AUDIO_FILTER,
  cancelFixedAudioJob,
  fixedAudioErrorCode,
  pickFixedAudioFile,
  pickFixedAudioFiles,
  pickFixedAudioFolder,
  probeFixedAudio,
  probeFixedAudioInputs,
  renderFixedAudioPlan,
} from './fixedAudioCommands';
import type { FixedAudioRenderRequest } from './fixedAudioTypes';

afterEach(() => vi.unstubAllGlobals());

const probe = (path: string) => ({ file_path: path, file_name: path.split('/').pop(), duration_ms: 6000, preview_path: `/c/${path}` });

describe('outside the desktop application', () => {
  it.each([
    ['pickFixedAudioFile', () => pickFixedAudioFile()],
    ['pickFixedAudioFiles', () => pickFixedAudioFiles()],
    ['pickFixedAudioFolder', () => pickFixedAudioFolder()],
    ['probeFixedAudio', () => probeFixedAudio('/a.wav')],
    ['probeFixedAudioInputs', () => probeFixedAudioInputs([])],
    ['renderFixedAudioPlan', () => renderFixedAudioPlan({ job_id: 'j' } as FixedAudioRenderRequest)],
  ])('%s refuses with the desktop code', async (_name, call) => {
    vi.stubGlobal('window', {});
    await expect(call()).rejects.toThrow(FIXED_AUDIO_DESKTOP_REQUIRED);
    expect(fixedAudioErrorCode(new Error(FIXED_AUDIO_DESKTOP_REQUIRED))).toBe('desktop_required');
  });

  it('cancelling answers false without a call', async () => {
    vi.stubGlobal('window', {});
    await expect(cancelFixedAudioJob('j')).resolves.toBe(false);
  });
});

describe('dialogs', () => {
  it.each([
    ['one path', '/m/a.wav', ['/m/a.wav']],
    ['several paths', ['/m/a.wav', '/m/b.mp3'], ['/m/a.wav', '/m/b.mp3']],
    ['nothing chosen', null, []],
  ])('several audio files: %s', async (_name, answer, paths) => {
    const shell = installEventShell({ 'plugin:dialog|open': () => answer });
    await expect(pickFixedAudioFiles()).resolves.toEqual(paths);
    expect(shell.calls[0].args).toEqual({ options: { multiple: true, directory: false, filters: [FIXED_AUDIO_FILTER] } });
  });

  it('one file and a folder answer a path or null', async () => {
    let answer: unknown = '/m/a.wav';
    const shell = installEventShell({ 'plugin:dialog|open': () => answer });
    await expect(pickFixedAudioFile()).resolves.toBe('/m/a.wav');
    answer = null;
    await expect(pickFixedAudioFolder()).resolves.toBeNull();
    expect(shell.calls.map((c) => c.args)).toEqual([
      { options: { multiple: false, directory: false, filters: [FIXED_AUDIO_FILTER] } },
      { options: { multiple: false, directory: true } },
    ]);
  });
});

describe('probes', () => {
  it('a single probe gains a fresh id', async () => {
    const shell = installEventShell({ probe_fixed_audio: (args) => probe(String(args.inputPath)) });
    const track = await probeFixedAudio('/m/a.wav');
    expect(shell.calls[0]).toEqual({ cmd: 'probe_fixed_audio', args: { inputPath: '/m/a.wav' } });
    expect(track).toMatchObject({ file_path: '/m/a.wav', duration_ms: 6000 });
    expect(track.id).toMatch(/^[0-9a-f-]{36}$/);
  });

  it('an empty list makes no call', async () => {
    const shell = installEventShell({});
    await expect(probeFixedAudioInputs([], () => undefined)).resolves.toEqual([]);
    expect(shell.calls).toEqual([]);
  });

  it('without a progress callback the command gets no progress id', async () => {
    const shell = installEventShell({ probe_fixed_audio_inputs: () => [probe('/m/a.wav')] });
    await probeFixedAudioInputs(['/m']);
    expect(shell.calls).toEqual([{ cmd: 'probe_fixed_audio_inputs', args: { inputPaths: ['/m'] } }]);
  });

  it('forwards only its own import progress and ends the subscription', async () => {
    const reply = deferred<unknown>();
    const shell = installEventShell({ probe_fixed_audio_inputs: () => reply.promise });
    const seen: unknown[] = [];
    const run = probeFixedAudioInputs(['/m'], (p) => seen.push(p));
    await vi.waitFor(() => expect(shell.names()).toContain('probe_fixed_audio_inputs'));
    const id = shell.calls.find((c) => c.cmd === 'probe_fixed_audio_inputs')!.args.progressId;
    shell.emit('material-import-progress', { request_id: 'other', completed: 9, total: 9, current_file: 'x' });
    shell.emit('material-import-progress', { request_id: id, completed: 1, total: 2, current_file: '/m/a.wav' });
    reply.resolve([probe('/m/a.wav'), probe('/m/b.wav')]);
    const tracks = await run;
    expect(seen).toEqual([{ completed: 1, total: 2, currentFile: '/m/a.wav' }]);
    expect(new Set(tracks.map((t) => t.id)).size).toBe(2);
    expect(shell.subscriberCount()).toBe(0);
  });
});

describe('renderFixedAudioPlan', () => {
  const request = { job_id: 'task-1' } as FixedAudioRenderRequest;

  it.each([
    ['success', (r: ReturnType<typeof deferred<unknown>>) => r.resolve({ output_path: '/o/a.mp4' })],
    ['failure', (r: ReturnType<typeof deferred<unknown>>) => r.reject('FIXED_AUDIO_ERROR::cancelled::stopped')],
  ])('passes on its own job progress and unsubscribes after %s', async (name, settle) => {
    const reply = deferred<unknown>();
    const shell = installEventShell({ render_fixed_audio_plan: () => reply.promise });
    const seen: unknown[] = [];
    const run = renderFixedAudioPlan(request, (p) => seen.push(p.progress));
    await vi.waitFor(() => expect(shell.names()).toContain('render_fixed_audio_plan'));
    expect(shell.calls.find((c) => c.cmd === 'render_fixed_audio_plan')!.args).toEqual({ request });
    shell.emit('fixed-audio-progress', { job_id: 'task-2', progress: 80, out_time_ms: 1 });
    shell.emit('fixed-audio-progress', { job_id: 'task-1', progress: 40, out_time_ms: 1 });
    settle(reply);
    if (name === 'success') await expect(run).resolves.toEqual({ output_path: '/o/a.mp4' });
    else await expect(run).rejects.toBe('FIXED_AUDIO_ERROR::cancelled::stopped');
    expect(seen).toEqual([40]);
    expect(shell.subscriberCount()).toBe(0);
  });
});

describe('fixedAudioErrorCode', () => {
  it.each([
    [new Error('FIXED_AUDIO_ERROR::audio_changed::the audio changed'), 'audio_changed'],
    ['io: FIXED_AUDIO_ERROR::source_missing::a: b FIXED_AUDIO_ERROR::audio_invalid::x', 'source_missing'],
    ['FIXED_AUDIO_ERROR::truncated', 'render_failed'],
    ['plain failure', 'render_failed'],
    [42, 'render_failed'],
  ])('%s → %s', (error, code) => {
    expect(fixedAudioErrorCode(error)).toBe(code);
  });
});
