// Runs a command-line program as a user would and collects its exit code and output.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

struct TProgramRun {
    int ExitCode;
    std::string Output;  // stdout and stderr
    std::string Out, Err;
};

inline std::string ReadAllText(std::FILE* AFile) {
    std::string text;
    std::array<char, 256> buffer;
    while (std::fgets(buffer.data(), int(buffer.size()), AFile)) text += buffer.data();
    return text;
}

// AProgram with AArguments (shell words) on the command line.
inline TProgramRun RunProgram(const std::string& AProgram, const std::string& AArguments) {
    std::FILE* errors = std::tmpfile();
    const std::string command = AProgram + " " + AArguments + " 2>/dev/fd/" + std::to_string(fileno(errors));
    TProgramRun run{-1, "", "", ""};
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        run.Out = ReadAllText(pipe);
        const int status = pclose(pipe);
        run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::rewind(errors);
    run.Err = ReadAllText(errors);
    std::fclose(errors);
    run.Output = run.Out + run.Err;
    return run;
}
