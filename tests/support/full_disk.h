// A tiny tmpfs filled to the last byte, for what the program says and leaves behind when a disk is
// full. Mounting needs root; where it is not allowed, available() is false and tests skip.
#pragma once

#include "support/fixtures.h"

#include <QString>
#include <cstdio>
#include <string>
#include <sys/mount.h>
#include <vector>

class FullDisk {
public:
    FullDisk() {
        if (::mount("tmpfs", dir_.dir().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0)
            return;
        mounted_ = true;
    }
    ~FullDisk() {
        if (mounted_)
            ::umount2(dir_.dir().c_str(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool available() const { return mounted_; }
    QString path(const char* name) const { return QString::fromStdString(dir_.path(name)); }

    // Takes every free byte with a filler file but about `leave` bytes.
    void fill(long leave = 0) {
        const std::string reserve = dir_.path(".reserve");
        if (leave > 0) {
            std::FILE* r = std::fopen(reserve.c_str(), "wb");
            if (!r)
                return;
            const std::vector<char> bytes(static_cast<size_t>(leave), 'r');
            std::fwrite(bytes.data(), 1, bytes.size(), r);
            std::fclose(r);
        }
        std::FILE* f = std::fopen(dir_.path(".filler").c_str(), "wb");
        if (!f)
            return;
        const std::vector<char> block(4096, 'x');
        std::setvbuf(f, nullptr, _IONBF, 0);
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        while (std::fwrite(block.data(), 1, 1, f) == 1) {
        }
        std::fclose(f);
        std::remove(reserve.c_str());
    }

private:
    fixtures::TempDir dir_;
    bool mounted_ = false;
};
