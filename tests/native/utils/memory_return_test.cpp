#include "utils/memory_return.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/eventually.h"

using namespace vantrel;

namespace {

double resident_mib() {
    std::ifstream in("/proc/self/status");
    std::string word;
    double kib = 0;
    while (in >> word)
        if (word == "VmRSS:") {
            in >> kib;
            break;
        }
    return kib / 1024;
}

} // namespace

TEST(ReturnMemory, WhatALargeCallFreedLeavesTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator holds freed blocks in its quarantine and trims nothing";
#endif
    // A large call's many small blocks, freed under one still in use above
    // them: the heap's top cannot shrink past it, so only a trim of the free
    // pages in between gives them back.
    constexpr size_t kBlocks = 160'000, kBlock = 512; // about 80 MiB
    std::vector<char*> blocks(kBlocks);
    for (auto& b : blocks) {
        b = static_cast<char*>(std::malloc(kBlock));
        b[0] = 1;
        b[kBlock - 1] = 1;
    }
    char* above = static_cast<char*>(std::malloc(kBlock));
    above[0] = 1;
    for (char* b : blocks) std::free(b);
    const double freed = resident_mib();

    return_memory_after(kLargeCallBytes);
    EXPECT_TRUE(test::eventually([&] { return resident_mib() < freed - 40; }))
        << "still " << resident_mib() << " MiB of " << freed;
    std::free(above);
}
