/*
 * Starts a built program, waits for it to end and returns its exit code and output. The program's
 * standard streams are files in a temporary folder, so a long output cannot block it the way a
 * full pipe would. The folders of programs and sources come from the environment, with the macros
 * below as fallback.
 */
#include "tests/tools/ProgramRun.h"

#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

extern char** environ;

#ifndef KX_DEFAULT_BIN_DIR
#define KX_DEFAULT_BIN_DIR "build/bin"
#endif
#ifndef KX_DEFAULT_SOURCE_DIR
#define KX_DEFAULT_SOURCE_DIR "."
#endif

namespace kxtest {

namespace {

std::string EnvOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return v != nullptr && *v != '\0' ? v : fallback;
}

} // namespace

std::string BinDir() {
    return EnvOr("KX_BIN_DIR", KX_DEFAULT_BIN_DIR);
}

std::string SourceDir() {
    return EnvOr("KX_SOURCE_DIR", KX_DEFAULT_SOURCE_DIR);
}

std::string Sample(const std::string& name) {
    return SourceDir() + "/samples/" + name;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                const std::string& locale) {
    return RunProgramWithInput(program, args, "", locale);
}

TRun RunProgramWithInput(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                         const std::string& locale) {
    const std::string exe = BinDir() + "/" + program;
    std::vector<std::string> argStore = {exe};
    argStore.insert(argStore.end(), args.begin(), args.end());
    // The pointers are taken only once argStore is complete, since a growing vector moves its
    // strings. The list ends with a null pointer, as posix_spawn requires.
    std::vector<char*> argv;
    for (std::string& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    // The prefix LANG also drops LANGUAGE, which could change the language of messages.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "LC_", 3) != 0 && std::strncmp(*e, "LANG", 4) != 0)
            envStore.emplace_back(*e);
    envStore.push_back("LC_ALL=" + locale);
    std::vector<char*> envp;
    for (std::string& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    TempFolder folder;
    const std::string outPath = folder.File("stdout");
    const std::string errPath = folder.File("stderr");
    const std::string inPath = folder.File("stdin");
    // The unnamed stream is closed at the end of this statement, so the input is on file before
    // the program opens it.
    std::ofstream(inPath, std::ios::binary) << input;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    TRun run;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted; Exit stays at -1.
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << exe << ": " << std::strerror(rc)
                      << " (set KX_BIN_DIR to the folder of the built programs)";
        return run;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program killed by signal 11 gives 139, as in a shell.
    run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.Out = ReadFile(outPath);
    run.Err = ReadFile(errPath);
    return run;
}

} // namespace kxtest
