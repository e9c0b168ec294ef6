#pragma once
// The CPU a child process under measure has used, for the benchmarks that run a server or a
// shell as a child: the scheduler's nanosecond counters of every thread
// (/proc/PID/task/*/schedstat; /proc/PID/stat's clock ticks are too coarse for short phases).
#include <cstdint>
#include <cstdio>
#include <string>

#include <dirent.h>
#include <sys/types.h>

inline int64_t processRunTimeNs(pid_t pid)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR *tasks = opendir(folder.c_str());
    if (!tasks)
        return 0;
    int64_t ns = 0;
    while (dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = folder + "/" + entry->d_name + "/schedstat";
        if (FILE *f = std::fopen(path.c_str(), "r")) {
            long long running = 0;
            if (std::fscanf(f, "%lld", &running) == 1)
                ns += running;
            std::fclose(f);
        }
    }
    closedir(tasks);
    return ns;
}
