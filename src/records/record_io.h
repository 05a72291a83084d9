#pragma once
// Declarations of the named operations every record has (defined from the
// record's field table, see record_engine.h). For a record `Type` named `name`:
//   Type read_<name>_value(const json&)        object or array form, by kind;
//                                              other kinds: "struct Type"
//   Type read_<name>_seq_value(const json&)    the array form
//   Type read_<name>_json(JsonTextReader&)     at the reader's position, leaving it after the record
//   Type read_<name>_json(std::string_view)    a whole text (only whitespace may follow)
//   void write_<name>_compact(std::string& out, const Type&)     appends
//   std::string write_<name>_compact(const Type&)
//   void write_<name>_pretty(std::string& out, const Type&, int level)
//   std::string write_<name>_pretty(const Type&, int level = 0)
//   size_t <name>_field_id(std::string_view key)   declared position, or the field count
// Lists of a record, under the list's name `list`:
//   std::vector<Type> read_<list>_list_value(const json&)     "a sequence" unless an array
//   std::vector<Type> read_<list>_list_json(JsonTextReader&) / (std::string_view whole text)
//   void write_<list>_list_compact(std::string& out, const std::vector<Type>&)
//   std::string write_<list>_list_compact(const std::vector<Type>&)
//   void write_<list>_list_pretty(std::string& out, const std::vector<Type>&, int level)
// Readers throw ReadError; writers never fail.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/json_core.h"
#include "records/json_reader.h"

#define VANTREL_RECORD_IO_DECLARE(Type, name)                                                                          \
    Type read_##name##_value(const nlohmann::json& v);                                                                 \
    Type read_##name##_seq_value(const nlohmann::json& v);                                                             \
    Type read_##name##_json(JsonTextReader& r);                                                                        \
    Type read_##name##_json(std::string_view text);                                                                    \
    void write_##name##_compact(std::string& out, const Type& r);                                                      \
    std::string write_##name##_compact(const Type& r);                                                                 \
    void write_##name##_pretty(std::string& out, const Type& r, int level);                                            \
    std::string write_##name##_pretty(const Type& r, int level = 0);                                                   \
    size_t name##_field_id(std::string_view key);

#define VANTREL_RECORD_LIST_IO_DECLARE(Type, list)                                                                     \
    std::vector<Type> read_##list##_list_value(const nlohmann::json& v);                                               \
    std::vector<Type> read_##list##_list_json(JsonTextReader& r);                                                      \
    std::vector<Type> read_##list##_list_json(std::string_view text);                                                  \
    void write_##list##_list_compact(std::string& out, const std::vector<Type>& v);                                    \
    std::string write_##list##_list_compact(const std::vector<Type>& v);                                               \
    void write_##list##_list_pretty(std::string& out, const std::vector<Type>& v, int level);
