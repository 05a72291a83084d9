#pragma once
// The process-wide temporary-output journal for one test, none again afterwards.
#include <filesystem>
#include <utility>
#include <vector>

#include "utils/temp_outputs.h"

namespace vantrel::test {

struct JournalInUse {
    std::filesystem::path file;
    explicit JournalInUse(std::filesystem::path f) : file(std::move(f)) { use_temp_output_journal(file); }
    ~JournalInUse() { use_temp_output_journal({}); }
    JournalInUse(const JournalInUse&) = delete;
    JournalInUse& operator=(const JournalInUse&) = delete;
    std::vector<std::filesystem::path> on_disk() const { return TempOutputJournal(file).entries(); }
};

} // namespace vantrel::test
