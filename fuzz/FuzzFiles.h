// Files for the targets that load through the file system: a private
// folder for one input (removed after it), which is also the cache of
// compressed logs (its cap 64 MiB), and the writing of files into it.
#pragma once

#include "fuzz/FuzzSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <unistd.h>

class TFuzzFolder {
public:
    TFuzzFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx_fuzz_XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        mPath = pattern;
        ::setenv("XDG_CACHE_HOME", (mPath + "/cache").c_str(), 1);
        ::setenv("KXLOG_CACHE_MAX", "64M", 1); // a bomb stops early
    }
    ~TFuzzFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    TFuzzFolder(const TFuzzFolder&) = delete;
    TFuzzFolder& operator=(const TFuzzFolder&) = delete;

    std::string Write(const std::string& name, std::string_view bytes) const {
        const std::string path = mPath + "/" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::string CacheFolder() const { return mPath + "/cache/kxlog"; }
    // The cache's files: (entries, part files).
    std::pair<int, int> CacheFiles() const {
        int entries = 0;
        int parts = 0;
        std::error_code ignored;
        for (const auto& e : std::filesystem::directory_iterator(CacheFolder(), ignored))
            (e.path().filename().string().find(".part") != std::string::npos ? parts : entries) += 1;
        return {entries, parts};
    }

private:
    std::string mPath;
};

// The bytes compressed as gzip (one member) or zstd (one frame with its
// checksum), as the usual programs write them.
std::string FuzzCompress(std::string_view bytes, bool gzip);
