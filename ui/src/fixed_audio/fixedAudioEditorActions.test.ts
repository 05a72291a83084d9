import { afterEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../testing/fakeShell';
import { projectIsUnsaved } from './fixedAudioEditorActions';
import { createFixedAudioStore } from './fixedAudioStore';
import { audio, material, materials } from './planFixtures';

afterEach(() => vi.unstubAllGlobals());

let tick = 0;
const clock = () => new Date(Date.UTC(2026, 0, 1, 0, 0, tick++)).toISOString();

type Getter = ReturnType<typeof editorStore>['s'];

function editorStore(storage = new MemoryStorage()) {
  const store = createFixedAudioStore(storage, clock);
  return { store, s: () => store.getState(), storage };
}

/** A store with a usable single audio, one shot of clips and generated plans. */
function withPlans() {
  const made = editorStore();
  const { s } = made;
  s().setMode('unordered');
  s().setSingleAudio(audio('v', 9000));
  s().addUnorderedMaterials(materials('u', 4, [8000, 9000]));
  s().updateSettings({ generate_count: 3 });
  s().generatePlans();
  expect(s().plans).toHaveLength(3);
  return made;
}

describe('editing', () => {
  const bg = audio('bg', 60000);
  it.each([
    ['setMode', (s) => s().setMode('ordered')],
    ['setAudioMode', (s) => s().setAudioMode('multiple')],
    ['setSingleAudio', (s) => s().setSingleAudio(audio('w', 5000))],
    ['addAudios', (s) => s().addAudios([audio('w', 5000)])],
    ['removeAudio', (s) => s().removeAudio('a-v')],
    ['clearAudios', (s) => s().clearAudios()],
    ['addBackgroundMusic', (s) => s().addBackgroundMusic([bg])],
    ['removeBackgroundMusic', (s) => s().removeBackgroundMusic('none')],
    ['clearBackgroundMusic', (s) => s().clearBackgroundMusic()],
    ['setGenerationRule', (s) => s().setGenerationRule('random-match')],
    ['addShot', (s) => s().addShot()],
    ['deleteShot', (s) => s().deleteShot(s().orderedShots[0].id)],
    ['moveShot', (s) => (s().addShot(), s().generatePlans(), s().moveShot(s().orderedShots[0].id, 1))],
    ['updateShot', (s) => s().updateShot(s().orderedShots[0].id, { name: 'Intro' })],
    ['addShotMaterials', (s) => s().addShotMaterials(s().orderedShots[0].id, [material('x', 5000)])],
    ['removeShotMaterial', (s) => s().removeShotMaterial(s().orderedShots[0].id, 'm-x')],
    ['clearShotMaterials', (s) => s().clearShotMaterials(s().orderedShots[0].id)],
    ['addUnorderedMaterials', (s) => s().addUnorderedMaterials([])],
    ['removeUnorderedMaterial', (s) => s().removeUnorderedMaterial('m-u0')],
    ['clearUnorderedMaterials', (s) => s().clearUnorderedMaterials()],
    ['updateSettings', (s) => s().updateSettings({ head_skip_ms: 0 })],
  ] as [string, (s: Getter) => void][])('%s empties the plans', (_name, change) => {
    const { s } = withPlans();
    change(s);
    expect(s().plans).toEqual([]);
  });

  it('choosing the output folder keeps the plans; a shot move off either end changes nothing', () => {
    const { s } = withPlans();
    const plans = s().plans;
    s().setOutputDir('/out');
    s().moveShot(s().orderedShots[0].id, -1);
    s().moveShot(s().orderedShots[0].id, 1);
    expect(s().plans).toBe(plans);
    expect(s().outputDir).toBe('/out');
  });

  it('keeps A.mp4 and a.mp4 apart and drops exact repeats and unusable audio', () => {
    const { s } = editorStore();
    const upper = { ...material('x', 5000), id: 'u', file_path: '/clips/A.mp4' };
    const lower = { ...material('x', 5000), id: 'l', file_path: '/clips/a.mp4' };
    s().addUnorderedMaterials([upper, lower, { ...upper, id: 'again' }]);
    expect(s().unorderedMaterials.map((m) => m.id)).toEqual(['u', 'l']);
    const shotId = s().orderedShots[0].id;
    s().addShotMaterials(shotId, [upper, lower]);
    s().addShotMaterials(shotId, [{ ...lower, id: 'again' }]);
    expect(s().orderedShots[0].materials.map((m) => m.id)).toEqual(['u', 'l']);
    const voice = audio('v', 9000);
    s().addAudios([voice, { ...voice, id: 'twice' }, { ...voice, id: 'caps', file_path: '/audio/V.wav' }, audio('silent', 0)]);
    expect(s().audios.map((a) => a.id)).toEqual(['a-v', 'caps']);
  });

  it('background music switches itself on when added and off when the last track goes', () => {
    const { s } = editorStore();
    s().addBackgroundMusic([]);
    expect(s().settings.background_music_enabled).toBe(false);
    s().addBackgroundMusic([audio('b1', 60000), audio('b2', 60000)]);
    expect(s().settings.background_music_enabled).toBe(true);
    s().removeBackgroundMusic('a-b1');
    expect(s().settings.background_music_enabled).toBe(true);
    s().removeBackgroundMusic('a-b2');
    expect(s().settings.background_music_enabled).toBe(false);
    s().addBackgroundMusic([audio('b1', 60000)]);
    s().clearBackgroundMusic();
    expect([s().backgroundMusic, s().settings.background_music_enabled]).toEqual([[], false]);
  });

  it('switching to single audio keeps the pool', () => {
    const { s } = editorStore();
    s().setAudioMode('multiple');
    s().addAudios([audio('p', 5000), audio('q', 6000)]);
    s().setAudioMode('single');
    expect(s().audios).toHaveLength(2);
  });
});

describe('planning', () => {
  it('a failed generation keeps the plans it had', () => {
    const { s, store } = withPlans();
    const plans = s().plans;
    store.setState({ settings: { ...s().settings, unordered_min_ms: 0 } });
    expect(() => s().generatePlans()).toThrow('duration_range_invalid');
    expect(s().plans).toBe(plans);
  });

  it('regenerates one plan in its place under its number, unlike the others', () => {
    const { s } = withPlans();
    const [first, second, third] = s().plans;
    const made = s().regeneratePlan(second.id)!;
    expect(made.index).toBe(2);
    expect(s().plans.map((p) => p.id)).toEqual([first.id, made.id, third.id]);
    expect(made.seed).not.toBe(second.seed);
    expect(s().regeneratePlan('gone')).toBeNull();
  });

  it('deals background music to generated and regenerated plans, never the neighbour\'s track twice running', () => {
    const { s } = withPlans();
    s().addBackgroundMusic([audio('b1', 60000), audio('b2', 60000)]);
    const plans = s().generatePlans();
    expect(plans.every((p) => p.background_music_path)).toBe(true);
    const before = plans[1].background_music_path;
    const again = s().regeneratePlan(plans[1].id)!;
    expect(again.background_music_path).not.toBe(before);
    s().clearBackgroundMusic();
    s().updateSettings({ background_music_enabled: true });
    expect(() => s().generatePlans()).toThrow('FIXED_AUDIO_PLAN::background_music_required');
  });

  it('auto-allocates the longest audio of the pool over the shots, the same way every time', () => {
    const { s } = editorStore();
    s().setAudioMode('multiple');
    s().addAudios([audio('p', 8000), audio('q', 12000), audio('r', 12000)]);
    s().addShot();
    for (const shot of s().orderedShots) s().addShotMaterials(shot.id, [material(`m${shot.id}`, 20000)]);
    s().autoAllocateDurations();
    const shares = s().orderedShots.map((shot) => [shot.duration_enabled, shot.duration_ms]);
    expect(shares.every(([on]) => on === true)).toBe(true);
    expect(shares.reduce((t, [, ms]) => t + Number(ms), 0)).toBe(12000);
    s().autoAllocateDurations();
    expect(s().orderedShots.map((shot) => [shot.duration_enabled, shot.duration_ms])).toEqual(shares);
  });

  it.each([
    ['no audio', () => undefined, 'FIXED_AUDIO_PLAN::audio_required'],
    [
      'no shot',
      (s: Getter) => {
        s().setSingleAudio(audio('v', 9000));
        s().deleteShot(s().orderedShots[0].id);
      },
      'FIXED_AUDIO_PLAN::shot_required',
    ],
  ] as [string, (s: Getter) => void, string][])('auto-allocate with %s fails and changes nothing', (_name, prepare, text) => {
    const { s } = editorStore();
    prepare(s);
    const shots = s().orderedShots;
    expect(() => s().autoAllocateDurations()).toThrow(text);
    expect(s().orderedShots).toBe(shots);
  });
});

describe('projects', () => {
  it('a first start holds one project "现有项目", saved, that a new project goes before', () => {
    const { s } = editorStore();
    expect(s().projects.map((p) => p.name)).toEqual(['现有项目']);
    expect(projectIsUnsaved(s())).toBe(false);
    const id = s().createProject('  Ads  ');
    expect(s().projects.map((p) => p.name)).toEqual(['Ads', '现有项目']);
    expect(s().activeProjectId).toBe(id);
    expect(s().createProject('   ') && s().projects[0].name).toBe('未命名项目');
  });

  it('edits make the project unsaved, saving makes it saved, plans do not count', () => {
    const { s } = withPlans();
    expect(projectIsUnsaved(s())).toBe(true);
    s().saveProject();
    expect(projectIsUnsaved(s())).toBe(false);
    s().generatePlans();
    expect(projectIsUnsaved(s())).toBe(false);
    s().setOutputDir('/out');
    expect(projectIsUnsaved(s())).toBe(true);
  });

  it('a saved project is still saved after a reload, and later edits never reach its snapshot', () => {
    const { s, storage } = withPlans();
    s().saveProject();
    const reloaded = createFixedAudioStore(storage, clock).getState;
    expect(projectIsUnsaved(reloaded())).toBe(false);
    reloaded().updateSettings({ head_skip_ms: 0 });
    reloaded().addUnorderedMaterials([material('late', 9000)]);
    const project = reloaded().projects.find((p) => p.id === reloaded().activeProjectId)!;
    expect(project.snapshot.settings.head_skip_ms).toBe(500);
    expect(project.snapshot.unorderedMaterials.map((m) => m.id)).not.toContain('m-late');
  });

  it('switching projects takes the other snapshot as a copy and drops the plans', () => {
    const { s } = withPlans();
    s().saveProject();
    const first = s().activeProjectId;
    const second = s().createProject('Second');
    expect(s().mode).toBe('ordered');
    expect(s().loadProject(first)).toBe(true);
    expect([s().mode, s().plans]).toEqual(['unordered', []]);
    s().unorderedMaterials.push(material('sneaky', 1000));
    expect(s().projects.find((p) => p.id === first)!.snapshot.unorderedMaterials).toHaveLength(4);
    expect(s().loadProject('unknown')).toBe(false);
    expect(s().loadProject(second)).toBe(true);
    expect(s().activeProjectId).toBe(second);
  });

  it('renames with a trimmed name; a blank name or an unknown id change nothing', () => {
    const { s } = editorStore();
    const id = s().activeProjectId;
    expect(s().renameProject(id, '   ')).toBe(false);
    expect(s().renameProject('unknown', 'X')).toBe(false);
    expect(s().renameProject(id, '  Spring ')).toBe(true);
    expect(s().projects[0].name).toBe('Spring');
  });

  it('deleting the only project leaves a new "未命名项目" project, loaded', () => {
    const { s } = withPlans();
    const id = s().activeProjectId;
    s().deleteProject(id);
    expect(s().projects.map((p) => p.name)).toEqual(['未命名项目']);
    expect(s().activeProjectId).toBe(s().projects[0].id);
    expect([s().mode, s().audios, s().plans]).toEqual(['ordered', [], []]);
    expect(projectIsUnsaved(s())).toBe(false);
  });

  it('deleting the active project loads the first one left; deleting another keeps the editor', () => {
    const { s } = withPlans();
    s().saveProject();
    const first = s().activeProjectId;
    const second = s().createProject('Second');
    const third = s().createProject('Third');
    s().deleteProject(second);
    expect(s().activeProjectId).toBe(third);
    s().deleteProject(third);
    expect(s().activeProjectId).toBe(first);
    expect(s().mode).toBe('unordered');
    s().deleteProject('unknown');
    expect(s().projects.map((p) => p.id)).toEqual([first]);
  });

  it('no project with the active id counts as unsaved', () => {
    const { s } = editorStore();
    expect(projectIsUnsaved({ ...s(), activeProjectId: 'gone' })).toBe(true);
  });
});

