// Writing a whole buffer to a file opened Unbuffered. The system may take part of a write and fail
// only on the rest (a disk that fills up midway); Qt reports such a short write with no reason, so
// the rest is written again until the system gives one, which becomes the file's errorString().
#pragma once

#include <QByteArrayView>
#include <QFileDevice>

inline bool WriteAll(QFileDevice& file, QByteArrayView bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}
