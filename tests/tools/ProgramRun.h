// Running the built command-line programs from the tests. KX_BIN_DIR names
// the folder of the programs and KX_SOURCE_DIR the source tree; without them
// the folders of this build are used.
#pragma once

#include <string>
#include <vector>

namespace kxtest {

std::string BinDir();
std::string SourceDir();
// The path of a committed sample log (samples/NAME).
std::string Sample(const std::string& name);
// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

struct TRun {
    int Exit = -1; // 128 + the signal for a program that a signal ended
    std::string Out;
    std::string Err;
};

// Runs a program of BinDir() with the given locale setting in LC_ALL (the
// other locale variables removed) and collects its exit code and output.
TRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                const std::string& locale = "C");
// The same with input as the program's standard input.
TRun RunProgramWithInput(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                         const std::string& locale = "C");
inline TRun KxLog(const std::vector<std::string>& args, const std::string& locale = "C") {
    return RunProgram("kxlog", args, locale);
}

} // namespace kxtest
