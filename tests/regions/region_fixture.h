// Shared set-up of the region tests: a fresh working directory with region/,
// a CMain holding only the region-ring sentinel, and helpers on the file and
// the ring.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/app.h"
#include "regions/regions.h"

class RegionDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/mz_regions_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        SavedDir = std::filesystem::current_path();
        std::filesystem::current_path(Dir);
        std::filesystem::create_directory("region");
        pMain = new CMain;
        pMain->pWarningRegion = NewWarningRegionSentinel();
        BaseSum = CWarningRegionSum;
    }

    void TearDown() override {
        FreeRegionList();
        EXPECT_EQ(CountRing(), 0);
        EXPECT_EQ(CWarningRegionSum, BaseSum) << "every freed record is counted off";
        DeleteWarningRegion(pMain->pWarningRegion);
        delete pMain;
        pMain = nullptr;
        std::filesystem::current_path(SavedDir);
        std::filesystem::remove_all(Dir);
    }

  public:
    static void WriteFile(const std::string& bytes) {
        std::ofstream out("region/region.txt", std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    static std::string ReadFile() {
        std::ifstream in("region/region.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Walks the ring forward, checking that the links agree both ways and
    // that the walk comes back to the sentinel.
    static std::vector<CWarningRegion*> Ring() {
        std::vector<CWarningRegion*> regions;
        CWarningRegion* sentinel = pMain->pWarningRegion;
        CWarningRegion* r = sentinel;
        do {
            EXPECT_EQ(r->pNext->pPrev, r) << "broken link after " << regions.size() << " records";
            r = r->pNext;
            if (r != sentinel) regions.push_back(r);
        } while (r != sentinel && regions.size() < 100000);
        return regions;
    }

    static int CountRing() { return static_cast<int>(Ring().size()); }

    static std::vector<std::string> RingNames() {
        std::vector<std::string> names;
        for (CWarningRegion* r : Ring()) names.emplace_back(r->Name);
        return names;
    }

  protected:
    std::filesystem::path Dir;
    std::filesystem::path SavedDir;
    int BaseSum = 0;
};
