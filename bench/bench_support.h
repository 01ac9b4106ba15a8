// Small helpers the benchmarks share.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

// Megabytes of a field of /proc/self/status, such as "VmRSS" or "VmHWM".
inline double StatusMegabytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return 0.0;
}

// Wall time of one call, in seconds.
double SecondsOf(const auto& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best of three `mpg123 -t` runs over the file (a full decode, no output); negative when mpg123 failed.
inline double Mpg123ScanSeconds(const std::string& path) {
    const std::string cmd = "mpg123 -q -t '" + path + "' >/dev/null 2>&1";
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        int rc = 0;
        best = std::min(best, SecondsOf([&] { rc = std::system(cmd.c_str()); }));
        if (rc != 0)
            return -1.0;
    }
    return best;
}

} // namespace bench
