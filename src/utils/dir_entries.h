#pragma once
// One folder's entries read whole, with the folder closed again before the
// caller goes on, each typed as itself: a link is a link, never its target.
#include <string>
#include <vector>

namespace vantrel {

struct DirEntry {
    std::string name;
    unsigned char type; // DT_REG, DT_DIR, DT_LNK, ... or DT_UNKNOWN
    int stat_error = 0; // errno when the listing gave no type and asking failed
};

// The entries of dir in listing order ("." and ".." left out). Returns 0, or
// the errno of a folder that can't be opened or read to its end (the entries
// read before it stay in out). A link given as dir is refused (ELOOP) unless
// follow_link is set.
int read_dir_entries(const std::string& dir, std::vector<DirEntry>& out, bool follow_link = false);

// dir + "/" + name, without doubling a trailing slash.
std::string join_dir_entry(const std::string& dir, const std::string& name);

} // namespace vantrel
