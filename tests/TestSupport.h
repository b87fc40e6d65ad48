// Small pieces shared by the test suites.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace kxtest {

// Names the instances of a table after the "name" field of their case.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& param) const {
        return param.param.name;
    }
};

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// A folder of its own under the test's temporary folder, removed with the
// files written through it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = ::testing::TempDir() + "kx_test_XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            mPath = pattern;
    }
    ~TempFolder() {
        for (const std::string& f : mFiles)
            std::remove(f.c_str());
        ::rmdir(mPath.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return mPath; }
    // The path of name in the folder; the file is removed with the folder.
    std::string File(const std::string& name) {
        const std::string path = mPath + "/" + name;
        for (const std::string& f : mFiles)
            if (f == path)
                return path;
        mFiles.push_back(path);
        return path;
    }
    // Writes bytes to name (replacing it) and returns its path.
    std::string Write(const std::string& name, const std::vector<unsigned char>& bytes) {
        const std::string path = File(name);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

private:
    std::string mPath;
    std::vector<std::string> mFiles;
};

} // namespace kxtest
