#pragma once
// What the queue keeps of each finished video: an export record with its
// manifest document, one more use on each material and track, and the
// "manifest.json" / "manifest.csv" pair of the output folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/connection.h"
#include "records/records.h"
#include "records/render_queue.h"

namespace vantrel::queue {

// The manifest document of one output: members sorted by name, compact.
std::string manifest_document(const records::ProjectSnapshot& snapshot, const records::CombinationPlanItem& plan,
                              const std::string& output_file, const std::string& created_at);

// On the caller's connection, so a finished job's rows go in with its status.
// Returns the new record's id. Throws AppError (database).
std::string insert_export_record(db::Connection& conn, const records::ProjectSnapshot& snapshot,
                                 const records::CombinationPlanItem& plan,
                                 const std::optional<std::string>& combination_id, const std::string& output_file);

// Each shot's material and the plan's track, one statement each on the
// caller's connection; the first failure ends it. Throws AppError (database).
void bump_usage_counts(db::Connection& conn, const records::CombinationPlanItem& plan);

// A double quote, the text with its quotes doubled, a double quote.
std::string csv_quote(std::string_view text);

inline constexpr const char* kManifestJsonName = "manifest.json";
inline constexpr const char* kManifestCsvName = "manifest.csv";

// The two files' contents from the documents that parse, newest first.
std::vector<nlohmann::json> manifest_documents(const std::vector<records::ExportRecord>& records);
std::string manifest_json_text(const std::vector<nlohmann::json>& documents);
std::string manifest_csv_text(const std::vector<nlohmann::json>& documents);

// Both files of the folder rewritten from every export record of the project,
// each through a temporary file renamed into place. Throws AppError.
void write_queue_manifests(const db::DatabaseHandle& handle, const std::string& project_id,
                           const std::filesystem::path& folder);

} // namespace vantrel::queue
