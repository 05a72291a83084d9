/*
 * Numbers a table's columns as statement parameters and builds the INSERT from them, with a
 * conflict clause for an upsert.
 */
#include "features/project/store_columns.h"

namespace vantrel::store {

TableColumns::TableColumns(std::string_view table, Write write, std::vector<Info> columns)
    : table_(table), columns_(std::move(columns)) {
    int parameter = 0;
    // A same_parameter column repeats the number before it: created_at at ?10 and a flagged
    // updated_at both read ?10. A flagged first column has none to share and gets ?1.
    for (Info& c : columns_) c.parameter = (c.flags & Col::same_parameter) && parameter ? parameter : ++parameter;
    std::string names, values, keys, updates;
    for (const Info& c : columns_) {
        auto add = [](std::string& list, std::string_view item) {
            if (!list.empty()) list += ", ";
            list += item;
        };
        add(names, c.name);
        add(values, "?" + std::to_string(c.parameter));
        if (c.flags & Col::key) add(keys, c.name);
        else if (!(c.flags & Col::kept)) add(updates, std::string(c.name) + " = excluded." + std::string(c.name));
    }
    statement_ = "INSERT INTO " + table_ + "(" + names + ") VALUES(" + values + ")";
    if (write == Write::upsert) statement_ += " ON CONFLICT(" + keys + ") DO UPDATE SET " + updates;
}

} // namespace vantrel::store
