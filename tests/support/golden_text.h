// Program texts kept word for word in golden files beside the tests. QUILLON_UPDATE_GOLDEN=1 rewrites the files
// instead of comparing (review the diff before keeping it).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline std::string ReadGoldenFile(const std::filesystem::path& APath) {
    std::ifstream in(APath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ADir is relative to the tests folder, e.g. "engine/rendering/golden".
inline void ExpectGoldenText(const std::string& AText, const char* ADir, const std::string& AFile) {
    const std::filesystem::path path = std::filesystem::path(QUILLON_TESTS_DIR) / ADir / AFile;
    if (std::getenv("QUILLON_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << AText;
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(AText, ReadGoldenFile(path)) << AFile;
}
