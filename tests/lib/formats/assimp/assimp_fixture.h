// A folder of its own per test for the model files the tests write, and the reader registered as programs do.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "lib/formats/assimp/assimp_loader.h"

class AssimpFiles : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterAssimpModelLoader();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '-';
        Dir = std::filesystem::temp_directory_path() / ("quillon-assimp-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir);
    }
    void TearDown() override {
        if (!getenv("KEEP")) std::filesystem::remove_all(Dir);
    }

    std::filesystem::path Dir;
};
