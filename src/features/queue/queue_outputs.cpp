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
json optional_text(const std::optional<std::string>& v) { return v ? json(*v) : json(); }
} // namespace

std::string manifest_document(const records::ProjectSnapshot& snapshot, const records::CombinationPlanItem& plan,
                              const std::string& output_file, const std::string& created_at) {
    json shots = json::array();
    for (const records::CombinationPlanShot& shot : plan.shots) {
        std::string path;
        for (const records::Asset& a : snapshot.assets) {
            if (a.id == shot.asset_id) {
                path = a.file_path;
                break;
            }
        }
        shots.push_back(
            {{"asset_name", shot.asset_name}, {"asset_path", path}, {"shot_group_name", shot.shot_group_name}});
    }
    json doc = json::object();
    doc["combination_signature"] = plan.signature;
    doc["created_at"] = created_at;
    doc["diversity_level"] = optional_text(plan.diversity_level);
    doc["diversity_meta"] = plan.diversity_meta ? *plan.diversity_meta : json();
    doc["diversity_score"] = plan.diversity_score ? json(*plan.diversity_score) : json();
    doc["generation_seed"] = optional_text(plan.generation_seed);
    doc["music_name"] = plan.music_name;
    doc["output_file"] = output_file;
    doc["project_name"] = snapshot.project.name;
    doc["render_status"] = "completed";
    doc["sequence_number"] = plan.sequence_number;
    doc["shots"] = std::move(shots);
    doc["title_text"] = plan.title;
    return records::write_value_compact(doc);
}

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

std::string csv_quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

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
    auto it = obj.find(key);
    return it == obj.end() ? std::string() : records::write_value_compact(*it);
}

} // namespace

std::string manifest_csv_text(const std::vector<json>& documents) {
    std::string out = "\xEF\xBB\xBF"
                      "output_file,combination_signature,project_name,sequence_number,shot_group_name,asset_name,"
                      "asset_path,trim_start,trim_duration,speed,music_name,title_text,diversity_score,"
                      "diversity_level,render_status,created_at\n";
    for (const json& doc : documents) {
        if (!doc.is_object()) continue;
        auto shots = doc.find("shots");
        if (shots == doc.end() || !shots->is_array()) continue;
        for (const json& shot : *shots) {
            const std::string fields[] = {
                text_member(doc, "output_file"),
                text_member(doc, "combination_signature"),
                text_member(doc, "project_name"),
                json_member(doc, "sequence_number"),
                text_member(shot, "shot_group_name"),
                text_member(shot, "asset_name"),
                text_member(shot, "asset_path"),
                "0",
                "",
                "1",
                text_member(doc, "music_name"),
                text_member(doc, "title_text"),
                json_member(doc, "diversity_score"),
                text_member(doc, "diversity_level"),
                text_member(doc, "render_status"),
                text_member(doc, "created_at"),
            };
            bool first = true;
            for (const std::string& f : fields) {
                if (!first) out += ',';
                first = false;
                out += csv_quote(f);
            }
            out += '\n';
        }
    }
    return out;
}

void write_queue_manifests(const db::DatabaseHandle& handle, const std::string& project_id, const fs::path& folder) {
    create_folder(folder, kUserFolderMode);
    std::vector<json> documents = manifest_documents(load_export_records(handle, project_id));
    // Each file whole or not at all: another run may write the same folder.
    write_file_atomic(folder / kManifestJsonName, manifest_json_text(documents), kUserFileMode);
    write_file_atomic(folder / kManifestCsvName, manifest_csv_text(documents), kUserFileMode);
}

} // namespace vantrel::queue
