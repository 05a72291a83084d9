/*
 * Builds the lasting record of a finished video and rewrites the folder's two manifest files from
 * all such records of the project. The table kManifestFields drives both forms: manifest_document
 * calls its value functions for the JSON stored with the export record, and manifest_csv_text
 * reads the members back by key. insert_export_record and bump_usage_counts work on the caller's
 * connection and commit nothing themselves. write_queue_manifests loads the records by the
 * database handle instead, so it must run after the caller's commit to include the newest one.
 */
#include "features/queue/queue_outputs.h"

#include "features/queue/queue_service.h"
#include "records/json_core.h"
#include "records/json_reader.h"
#include "utils/file_helpers.h"
#include "utils/time.h"
#include "utils/uuid.h"

namespace fs = std::filesystem;

namespace vantrel::queue {

using nlohmann::json;

namespace {

// An absent text becomes JSON null rather than an empty string. The CSV shows both as an empty
// field, because text_member accepts strings only.
json optional_text(const std::optional<std::string>& v) { return v ? json(*v) : json(); }

// What a manifest document is made from.
struct ManifestSource {
    // The members only borrow the arguments of manifest_document, so a source must not outlive
    // that call.
    const records::ProjectSnapshot& snapshot;
    const records::CombinationPlanItem& plan;
    const std::string& output_file;
    const std::string& created_at;
};

// The path comes from the snapshot, by the shot's asset id. A shot whose asset is not in the
// snapshot keeps its place in the list with an empty path.
json manifest_shots(const ManifestSource& s) {
    json shots = json::array();
    for (const records::CombinationPlanShot& shot : s.plan.shots) {
        std::string path;
        for (const records::Asset& a : s.snapshot.assets) {
            if (a.id == shot.asset_id) {
                path = a.file_path;
                break;
            }
        }
        shots.push_back(
            {{"asset_name", shot.asset_name}, {"asset_path", path}, {"shot_group_name", shot.shot_group_name}});
    }
    return shots;
}

// How a CSV column takes its text: from a document member (as text or as its
// JSON), from a member of each shot, or as a fixed text.
enum class Csv { none, text, json, shot_text, fixed };

// One field of the manifest. The CSV's columns stand in this order; a
// document member with a `value` is in the JSON document (which sorts its
// members by name), and a CSV column of it reads that same member back from
// the stored document, so the two files cannot disagree.
struct ManifestField {
    // Serves as the JSON member name and as the CSV column heading.
    const char* key;
    // Null for a field that is no top-level member of the document: one read from each shot, or a
    // fixed text.
    json (*value)(const ManifestSource&);
    Csv csv;
    const char* fixed = "";
};

// The shot_text keys must equal the member names manifest_shots writes. Renaming a key also
// affects records already stored: their documents keep the old name, so the renamed column would
// be empty for them.
const ManifestField kManifestFields[] = {
    {"output_file", [](const ManifestSource& s) { return json(s.output_file); }, Csv::text},
    {"combination_signature", [](const ManifestSource& s) { return json(s.plan.signature); }, Csv::text},
    {"project_name", [](const ManifestSource& s) { return json(s.snapshot.project.name); }, Csv::text},
    {"sequence_number", [](const ManifestSource& s) { return json(s.plan.sequence_number); }, Csv::json},
    {"shot_group_name", nullptr, Csv::shot_text},
    {"asset_name", nullptr, Csv::shot_text},
    {"asset_path", nullptr, Csv::shot_text},
    {"trim_start", nullptr, Csv::fixed, "0"},
    {"trim_duration", nullptr, Csv::fixed, ""},
    {"speed", nullptr, Csv::fixed, "1"},
    {"music_name", [](const ManifestSource& s) { return json(s.plan.music_name); }, Csv::text},
    {"title_text", [](const ManifestSource& s) { return json(s.plan.title); }, Csv::text},
    {"diversity_score",
     [](const ManifestSource& s) { return s.plan.diversity_score ? json(*s.plan.diversity_score) : json(); },
     Csv::json},
    {"diversity_level", [](const ManifestSource& s) { return optional_text(s.plan.diversity_level); }, Csv::text},
    {"render_status", [](const ManifestSource&) { return json("completed"); }, Csv::text},
    {"created_at", [](const ManifestSource& s) { return json(s.created_at); }, Csv::text},
    {"diversity_meta", [](const ManifestSource& s) { return s.plan.diversity_meta ? *s.plan.diversity_meta : json(); },
     Csv::none},
    {"generation_seed", [](const ManifestSource& s) { return optional_text(s.plan.generation_seed); }, Csv::none},
    {"shots", manifest_shots, Csv::none},
};

} // namespace

std::string manifest_document(const records::ProjectSnapshot& snapshot, const records::CombinationPlanItem& plan,
                              const std::string& output_file, const std::string& created_at) {
    const ManifestSource source{snapshot, plan, output_file, created_at};
    json doc = json::object();
    for (const ManifestField& f : kManifestFields)
        if (f.value) doc[f.key] = f.value(source);
    return records::write_value_compact(doc);
}

// The score and level go both into the document and into columns of their own. The document and
// the row each take their own clock reading, so the two times need not be equal.
std::string insert_export_record(db::Connection& conn, const records::ProjectSnapshot& snapshot,
                                 const records::CombinationPlanItem& plan,
                                 const std::optional<std::string>& combination_id, const std::string& output_file) {
    std::string document = manifest_document(snapshot, plan, output_file, now_rfc3339());
    std::string id = new_uuid_v4();
    auto st = conn.cached(
        "INSERT INTO export_records(id, project_id, combination_id, output_file, manifest_json, diversity_score, "
        "diversity_level, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    st.bind(1, id).bind(2, snapshot.project.id).bind(3, combination_id).bind(4, output_file).bind(5, document);
    st.bind(6, plan.diversity_score).bind(7, plan.diversity_level).bind(8, now_rfc3339());
    st.execute();
    return id;
}

// An asset that appears in two shots is counted twice, because the loop runs once per shot. An id
// that matches no row changes nothing and raises no error.
void bump_usage_counts(db::Connection& conn, const records::CombinationPlanItem& plan) {
    auto bump = [&](const char* sql, const std::string& id) {
        auto st = conn.cached(sql);
        st.bind(1, now_rfc3339()).bind(2, id);
        st.execute();
    };
    for (const records::CombinationPlanShot& shot : plan.shots)
        bump("UPDATE assets SET usage_count = usage_count + 1, updated_at = ?1 WHERE id = ?2", shot.asset_id);
    if (plan.music_asset_id)
        bump("UPDATE music_assets SET usage_count = usage_count + 1, updated_at = ?1 WHERE id = ?2",
             *plan.music_asset_id);
}

// The text say "hi" becomes "say ""hi""". Commas and line breaks need no escape, since the field
// is quoted in every case.
std::string csv_quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Keeps the order of the records. A manifest that does not parse is left out, so one bad row does
// not cost the whole export.
std::vector<json> manifest_documents(const std::vector<records::ExportRecord>& records) {
    std::vector<json> out;
    for (const records::ExportRecord& r : records) {
        try {
            out.push_back(records::parse_json_value(r.manifest_json));
        } catch (const std::exception&) {}
    }
    return out;
}

std::string manifest_json_text(const std::vector<json>& documents) {
    return records::write_value_pretty(json(documents));
}

namespace {

// A member that is a JSON string, else the empty text.
std::string text_member(const json& obj, const char* key) {
    if (!obj.is_object()) return {};
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A member's JSON text, the empty text when it is missing.
std::string json_member(const json& obj, const char* key) {
    // A null member is present and comes out as the text null, which is what a plan without a
    // score shows in its column; a missing member gives an empty field.
    auto it = obj.find(key);
    return it == obj.end() ? std::string() : records::write_value_compact(*it);
}

} // namespace

std::string manifest_csv_text(const std::vector<json>& documents) {
    // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding.
    std::string out = "\xEF\xBB\xBF";
    bool first = true;
    for (const ManifestField& f : kManifestFields) {
        if (f.csv == Csv::none) continue;
        if (!first) out += ',';
        first = false;
        out += f.key;
    }
    out += '\n';
    for (const json& doc : documents) {
        if (!doc.is_object()) continue;
        auto shots = doc.find("shots");
        if (shots == doc.end() || !shots->is_array()) continue;
        // One row per shot, with the document's own columns repeated on each: two shots give two
        // rows, and an empty list gives none.
        for (const json& shot : *shots) {
            first = true;
            for (const ManifestField& f : kManifestFields) {
                std::string text;
                switch (f.csv) {
                // This continue belongs to the field loop, so such a field adds neither text nor
                // comma and the row stays in step with the heading.
                case Csv::none: continue;
                case Csv::text: text = text_member(doc, f.key); break;
                case Csv::json: text = json_member(doc, f.key); break;
                case Csv::shot_text: text = text_member(shot, f.key); break;
                case Csv::fixed: text = f.fixed; break;
                }
                if (!first) out += ',';
                first = false;
                out += csv_quote(text);
            }
            out += '\n';
        }
    }
    return out;
}

void write_queue_manifests(const db::DatabaseHandle& handle, const std::string& project_id, const fs::path& folder) {
    create_folder(folder, kUserFolderMode);
    // Both files are made from this one list, so they cover the same records even if another
    // export is committed meanwhile.
    std::vector<json> documents = manifest_documents(load_export_records(handle, project_id));
    // Each file whole or not at all: another run may write the same folder.
    write_file_atomic(folder / kManifestJsonName, manifest_json_text(documents), kUserFileMode);
    write_file_atomic(folder / kManifestCsvName, manifest_csv_text(documents), kUserFileMode);
}

} // namespace vantrel::queue
