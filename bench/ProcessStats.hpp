#pragma once
// What /proc tells of a running program: its CPU time and the fields of its status files. Shared by the
// benches that measure another process.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace bench {

// utime + stime of the process and its threads, in seconds; negative once the process is gone.
inline double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    if (text.empty())
        return -1;
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> values((std::istream_iterator<std::string>(fields)), {});
    return (std::stod(values.at(11)) + std::stod(values.at(12))) / double(sysconf(_SC_CLK_TCK));
}

// The number a line "<name>: <number> …" of a status file holds; 0 when absent.
inline long statusField(const std::filesystem::path &status, const std::string &name) {
    std::ifstream in(status);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0)
            return std::stol(line.substr(name.size() + 1));
    return 0;
}

// A line of /proc/<pid>/status in kilobytes ("VmHWM", "VmRSS"); 0 when absent.
inline long statusKilobytes(pid_t pid, const std::string &key) {
    return statusField("/proc/" + std::to_string(pid) + "/status", key);
}

} // namespace bench
