/*
 * Holds the SQLite schema as constant text: numbered batches of tables, indexes and seed rows,
 * plus a list of columns that came later. The strings are plain data, and running them in order is
 * up to the caller. The order matters because later batches build on earlier ones: the second
 * reads projects and indexes music_assets from the first, and the plan_id index needs a column
 * that only kEnsureColumns supplies. The last batch has expression and partial indexes, which
 * SQLite uses only for queries that repeat the same substr call or imply the same WHERE condition.
 */
#include "database/schema.h"

namespace vantrel::db {

// None of these columns appears in the CREATE TABLE batches below, so a new database gets them
// from this list just as an old one does. Each definition repeats the column name because it is
// the whole text after ADD COLUMN. SQLite accepts a NOT NULL column there only with a non-null
// default, so every NOT NULL row has one; columns without a default read as NULL in existing rows.
// The row count must equal kEnsureColumnCount: one row too many does not compile, and one too few
// leaves an entry of null pointers at the end.
const std::array<EnsureColumn, kEnsureColumnCount> kEnsureColumns{{
    {"global_settings", "subtitle_config_json", "subtitle_config_json TEXT NOT NULL DEFAULT '{}'"},
    {"global_settings", "smart_dedup_enabled", "smart_dedup_enabled INTEGER NOT NULL DEFAULT 1"},
    {"global_settings", "diversity_strength", "diversity_strength INTEGER NOT NULL DEFAULT 80"},
    {"global_settings", "diversity_preset", "diversity_preset TEXT NOT NULL DEFAULT 'low_repeat'"},
    {"global_settings", "generation_seed", "generation_seed TEXT NOT NULL DEFAULT ''"},
    {"global_settings", "allow_duplicate_combinations", "allow_duplicate_combinations INTEGER NOT NULL DEFAULT 0"},
    {"combination_plans", "selected", "selected INTEGER NOT NULL DEFAULT 1"},
    {"combination_plans", "diversity_score", "diversity_score INTEGER"},
    {"combination_plans", "diversity_level", "diversity_level TEXT"},
    {"combination_plans", "diversity_meta_json", "diversity_meta_json TEXT"},
    {"combination_plans", "generation_seed", "generation_seed TEXT"},
    {"render_jobs", "subtitle_status", "subtitle_status TEXT NOT NULL DEFAULT '未启用'"},
    {"render_jobs", "subtitle_info_json", "subtitle_info_json TEXT NOT NULL DEFAULT '{}'"},
    {"render_jobs", "diversity_score", "diversity_score INTEGER"},
    {"render_jobs", "diversity_level", "diversity_level TEXT"},
    {"render_jobs", "plan_id", "plan_id TEXT"},
    {"export_records", "diversity_score", "diversity_score INTEGER"},
    {"export_records", "diversity_level", "diversity_level TEXT"},
    {"shot_groups", "shot_duration_enabled", "shot_duration_enabled INTEGER NOT NULL DEFAULT 0"},
    {"shot_groups", "shot_duration_ms", "shot_duration_ms INTEGER"},
    {"shot_groups", "voiceover_path", "voiceover_path TEXT"},
    {"shot_groups", "voiceover_name", "voiceover_name TEXT"},
    {"shot_groups", "voiceover_duration_ms", "voiceover_duration_ms INTEGER"},
}};

// Has to run before the others, since no version can be looked up or recorded until this table
// exists. IF NOT EXISTS lets it run on every start without touching recorded versions. The primary
// key allows a version to be recorded only once, so a second insert of version 3, for example,
// fails unless the statement handles the conflict. applied_at has no default, so whoever records a
// version must supply the time.
const char* const kCreateSchemaMigrationsSql =
    "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);";

// With foreign keys switched on, which SQLite needs per connection, deleting a project also
// deletes its shot groups, settings, combinations, render jobs and export records, and through
// them the group assets and render logs. Deleting just a combination sets combination_id to NULL
// in jobs and exports, so that history stays. Columns without REFERENCES, such as
// templates.project_id, locked_asset_id and music_asset_id, get no such care and can name a row
// that is gone. Both unique indexes span all projects: one file hash gives one asset, and two
// projects cannot store the same combination signature.
const char* const kMigration1Sql = R"SQL(
CREATE TABLE IF NOT EXISTS projects (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    aspect_ratio TEXT NOT NULL DEFAULT '9:16',
    width INTEGER NOT NULL DEFAULT 1080,
    height INTEGER NOT NULL DEFAULT 1920,
    fps INTEGER NOT NULL DEFAULT 30,
    output_dir TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS assets (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    file_path TEXT NOT NULL,
    file_hash TEXT NOT NULL,
    duration_ms INTEGER NOT NULL DEFAULT 0,
    width INTEGER NOT NULL DEFAULT 0,
    height INTEGER NOT NULL DEFAULT 0,
    fps REAL NOT NULL DEFAULT 0,
    video_codec TEXT NOT NULL DEFAULT '',
    audio_codec TEXT NOT NULL DEFAULT '',
    has_audio INTEGER NOT NULL DEFAULT 0,
    thumbnail_path TEXT,
    file_size INTEGER NOT NULL DEFAULT 0,
    orientation TEXT NOT NULL DEFAULT 'unknown',
    enabled INTEGER NOT NULL DEFAULT 1,
    favorite INTEGER NOT NULL DEFAULT 0,
    usage_count INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS asset_tags (
    asset_id TEXT NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
    tag_type TEXT NOT NULL,
    tag_value TEXT NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY (asset_id, tag_type, tag_value)
);
CREATE TABLE IF NOT EXISTS shot_groups (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    target_duration_ms INTEGER NOT NULL DEFAULT 3000,
    trim_mode TEXT NOT NULL DEFAULT 'from_center',
    audio_mode TEXT NOT NULL DEFAULT 'keep',
    volume REAL NOT NULL DEFAULT 1,
    speed REAL NOT NULL DEFAULT 1,
    transition_type TEXT NOT NULL DEFAULT 'none',
    transition_duration_ms INTEGER NOT NULL DEFAULT 300,
    title_text TEXT NOT NULL DEFAULT '',
    subtitle_text TEXT NOT NULL DEFAULT '',
    required_tags TEXT NOT NULL DEFAULT '{}',
    excluded_tags TEXT NOT NULL DEFAULT '{}',
    short_clip_mode TEXT NOT NULL DEFAULT 'keep',
    locked_asset_id TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS shot_group_assets (
    shot_group_id TEXT NOT NULL REFERENCES shot_groups(id) ON DELETE CASCADE,
    asset_id TEXT NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
    weight REAL NOT NULL DEFAULT 1,
    max_usage_count INTEGER,
    enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (shot_group_id, asset_id)
);
CREATE TABLE IF NOT EXISTS templates (
    id TEXT PRIMARY KEY,
    project_id TEXT,
    name TEXT NOT NULL,
    template_json TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS global_settings (
    project_id TEXT PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,
    subtitle_enabled INTEGER NOT NULL DEFAULT 0,
    global_subtitle TEXT NOT NULL DEFAULT '',
    global_title TEXT NOT NULL DEFAULT '',
    music_asset_id TEXT,
    watermark_path TEXT,
    aspect_ratio TEXT NOT NULL DEFAULT '9:16',
    width INTEGER NOT NULL DEFAULT 1080,
    height INTEGER NOT NULL DEFAULT 1920,
    fps INTEGER NOT NULL DEFAULT 30,
    quality TEXT NOT NULL DEFAULT 'standard',
    generate_count INTEGER NOT NULL DEFAULT 100,
    output_dir TEXT NOT NULL DEFAULT '',
    filename_template TEXT NOT NULL DEFAULT '{project}_{date}_{index}',
    concurrency INTEGER NOT NULL DEFAULT 1,
    hardware_accel INTEGER NOT NULL DEFAULT 0,
    keep_original_audio INTEGER NOT NULL DEFAULT 1,
    original_volume REAL NOT NULL DEFAULT 1,
    music_volume REAL NOT NULL DEFAULT 0.35,
    version INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS combinations (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    signature TEXT NOT NULL,
    sequence_number INTEGER NOT NULL,
    combination_json TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'planned',
    created_at TEXT NOT NULL,
    rendered_at TEXT
);
CREATE TABLE IF NOT EXISTS render_jobs (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    combination_id TEXT REFERENCES combinations(id) ON DELETE SET NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    progress REAL NOT NULL DEFAULT 0,
    output_path TEXT NOT NULL DEFAULT '',
    temp_path TEXT NOT NULL DEFAULT '',
    error_message TEXT,
    ffmpeg_log TEXT,
    retry_count INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    started_at TEXT,
    finished_at TEXT
);
CREATE TABLE IF NOT EXISTS render_logs (
    id TEXT PRIMARY KEY,
    render_job_id TEXT NOT NULL REFERENCES render_jobs(id) ON DELETE CASCADE,
    level TEXT NOT NULL DEFAULT 'info',
    message TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS export_records (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    combination_id TEXT REFERENCES combinations(id) ON DELETE SET NULL,
    output_file TEXT NOT NULL,
    manifest_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS music_assets (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    file_path TEXT NOT NULL,
    file_hash TEXT NOT NULL,
    duration_ms INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS text_presets (
    id TEXT PRIMARY KEY,
    project_id TEXT,
    name TEXT NOT NULL,
    preset_type TEXT NOT NULL,
    content TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_assets_file_hash ON assets(file_hash);
CREATE UNIQUE INDEX IF NOT EXISTS idx_combinations_signature ON combinations(signature);
CREATE INDEX IF NOT EXISTS idx_render_jobs_status ON render_jobs(status);
CREATE INDEX IF NOT EXISTS idx_shot_groups_project_id ON shot_groups(project_id);
CREATE INDEX IF NOT EXISTS idx_assets_created_at ON assets(created_at);
)SQL";

// Needs the first batch, because its last insert reads projects and one of its indexes is on
// music_assets. That insert gives each existing project a rule row with the defaults. If projects
// A and B exist and only A has a row, it adds one for B and leaves A's values alone, so running it
// again adds nothing. A project created later needs its own row. Plan signatures are unique across
// all projects, while the music hash index is not unique, so two music rows may share a hash. The
// record ids in duplicate_candidates have no foreign key, so only deleting the project clears
// those rows.
const char* const kMigration2Sql = R"SQL(
CREATE TABLE IF NOT EXISTS combination_rule_config (
    project_id TEXT PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,
    enforce_topic_consistency INTEGER NOT NULL DEFAULT 0,
    enforce_project_consistency INTEGER NOT NULL DEFAULT 0,
    prevent_same_asset_in_video INTEGER NOT NULL DEFAULT 1,
    prevent_adjacent_same_position INTEGER NOT NULL DEFAULT 1,
    weighted_random INTEGER NOT NULL DEFAULT 1,
    title_mode TEXT NOT NULL DEFAULT 'sequence',
    music_mode TEXT NOT NULL DEFAULT 'random_unique',
    max_attempts INTEGER NOT NULL DEFAULT 5000,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS asset_mutex_rules (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    left_asset_id TEXT NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
    right_asset_id TEXT NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
    enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS asset_binding_rules (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    asset_id TEXT NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
    required_tag_type TEXT NOT NULL,
    required_tag_value TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS title_presets (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    used_count INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS combination_plans (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    sequence_number INTEGER NOT NULL,
    shots_json TEXT NOT NULL,
    title TEXT NOT NULL DEFAULT '',
    music_asset_id TEXT REFERENCES music_assets(id) ON DELETE SET NULL,
    music_name TEXT NOT NULL DEFAULT '',
    signature TEXT NOT NULL,
    rule_check_status TEXT NOT NULL DEFAULT 'passed',
    rule_check_messages TEXT NOT NULL DEFAULT '[]',
    locked INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS keyframe_hashes (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    asset_id TEXT REFERENCES assets(id) ON DELETE CASCADE,
    render_job_id TEXT REFERENCES render_jobs(id) ON DELETE CASCADE,
    frame_ms INTEGER NOT NULL,
    hash TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS duplicate_candidates (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    left_record_id TEXT NOT NULL,
    right_record_id TEXT NOT NULL,
    distance INTEGER NOT NULL,
    matched_frames INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT 'suspected',
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_combination_plans_project_id ON combination_plans(project_id, sequence_number);
CREATE UNIQUE INDEX IF NOT EXISTS idx_combination_plans_signature ON combination_plans(signature);
CREATE INDEX IF NOT EXISTS idx_music_assets_hash ON music_assets(file_hash);
CREATE INDEX IF NOT EXISTS idx_keyframe_hashes_project_hash ON keyframe_hashes(project_id, hash);
CREATE INDEX IF NOT EXISTS idx_duplicate_candidates_project_id ON duplicate_candidates(project_id);
INSERT INTO combination_rule_config(project_id, created_at, updated_at)
    SELECT id, datetime('now'), datetime('now') FROM projects
    WHERE id NOT IN (SELECT project_id FROM combination_rule_config);
)SQL";

// Both tables belong to the whole application, not to a project, so deleting projects leaves them
// alone. encoder_tests has one row per encoder name, so a new test result must replace the old
// one. app_settings stores each value as text, so '10' and 'true' have to be parsed by their
// readers. The two inserts only seed missing keys: if backup_retention_count is already '3', ON
// CONFLICT DO NOTHING keeps the '3'.
const char* const kMigration3Sql = R"SQL(
CREATE TABLE IF NOT EXISTS encoder_tests (
    encoder_name TEXT PRIMARY KEY,
    available INTEGER NOT NULL DEFAULT 0,
    test_time INTEGER NOT NULL DEFAULT 3,
    error_message TEXT NOT NULL DEFAULT '',
    tested_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS app_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
INSERT INTO app_settings(key, value, updated_at) VALUES('backup_retention_count', '10', datetime('now'))
    ON CONFLICT(key) DO NOTHING;
INSERT INTO app_settings(key, value, updated_at) VALUES('prefer_hardware_encoding', 'true', datetime('now'))
    ON CONFLICT(key) DO NOTHING;
)SQL";

// The unique index on project and plan allows one subtitle track per plan, so generating again
// must update or replace the row. The audio hash index is not unique, so several plans with the
// same audio can each have a track and be found by that hash. plan_id and template_id have no
// foreign key: a track outlives its deleted plan, and the default 'simple-white' need not exist as
// a row. Templates require a project, so a built-in one is stored once for each project that has
// it.
const char* const kMigration8Sql = R"SQL(
CREATE TABLE IF NOT EXISTS subtitle_templates (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    config_json TEXT NOT NULL,
    built_in INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS plan_subtitle_tracks (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    plan_id TEXT NOT NULL,
    audio_hash TEXT NOT NULL,
    source TEXT NOT NULL,
    language TEXT NOT NULL DEFAULT '',
    sentences_json TEXT NOT NULL DEFAULT '[]',
    cues_json TEXT NOT NULL DEFAULT '[]',
    template_id TEXT NOT NULL DEFAULT 'simple-white',
    generated_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'notGenerated',
    error_message TEXT,
    manually_edited INTEGER NOT NULL DEFAULT 0,
    recognition_duration_ms INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_plan_subtitle_tracks_plan_id ON plan_subtitle_tracks(project_id, plan_id);
CREATE INDEX IF NOT EXISTS idx_plan_subtitle_tracks_audio_hash ON plan_subtitle_tracks(project_id, audio_hash);
CREATE INDEX IF NOT EXISTS idx_subtitle_templates_project_id ON subtitle_templates(project_id);
)SQL";

// Kept apart from the batches because render_jobs is created without plan_id; the column comes
// from kEnsureColumns. SQLite refuses an index on a column that does not exist, so this has to run
// after that column has been added. IF NOT EXISTS makes repeating it harmless.
const char* const kRenderJobsPlanIdIndexSql =
    "CREATE INDEX IF NOT EXISTS idx_render_jobs_plan_id ON render_jobs(plan_id);";

// Has no WHERE, so it switches hardware_accel off in the settings of every project. The table
// batches can be run again without changing stored values, but this statement cannot: a second run
// would undo a choice made since the first. It must therefore run once per database, which the row
// in schema_migrations can tell. Settings rows created later already start at 0 through the column
// default.
const char* const kMigration13Sql = "UPDATE global_settings SET hardware_accel = 0";

// Every lookup of the queue by key. A stored key-frame hash within the
// match distance (8 bits) of a new one differs from it in at most 2 bits of
// one of its four 16-bit quarters: one index per quarter finds it by the
// 137 values within 2 bits of the new hash's quarter. Hashes not written as
// 16 lower-case digits (this program writes none) are all compared.
const char* const kMigration15Sql = R"SQL(
CREATE INDEX IF NOT EXISTS idx_render_jobs_project_id ON render_jobs(project_id, created_at);
CREATE INDEX IF NOT EXISTS idx_render_jobs_combination_id ON render_jobs(combination_id, status);
CREATE INDEX IF NOT EXISTS idx_export_records_combination_id ON export_records(combination_id, output_file);
CREATE INDEX IF NOT EXISTS idx_export_records_project_id ON export_records(project_id, created_at);
CREATE INDEX IF NOT EXISTS idx_keyframe_hashes_quarter_1 ON keyframe_hashes(project_id, substr(hash, 1, 4));
CREATE INDEX IF NOT EXISTS idx_keyframe_hashes_quarter_2 ON keyframe_hashes(project_id, substr(hash, 5, 4));
CREATE INDEX IF NOT EXISTS idx_keyframe_hashes_quarter_3 ON keyframe_hashes(project_id, substr(hash, 9, 4));
CREATE INDEX IF NOT EXISTS idx_keyframe_hashes_quarter_4 ON keyframe_hashes(project_id, substr(hash, 13, 4));
CREATE INDEX IF NOT EXISTS idx_keyframe_hashes_uneven ON keyframe_hashes(project_id)
    WHERE length(hash) != 16 OR hash GLOB '*[^0-9a-f]*';
)SQL";

} // namespace vantrel::db
