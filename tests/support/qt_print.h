// Readable Qt values in test failure messages.
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <ostream>

// Converts to UTF-8 via toStdString and wraps it in double quotes.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

// Prints like {"a", "b"}; an empty list prints as {}.
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '{';
    // The first element gets no comma in front of it.
    for (qsizetype i = 0; i < list.size(); ++i)
        *os << (i ? ", \"" : "\"") << list[i].toStdString() << '"';
    *os << '}';
}

// Prints position then size, e.g. QRect(1, 2, 30, 40).
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ')';
}
