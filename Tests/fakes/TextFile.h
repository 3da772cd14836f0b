#pragma once

#include <QString>

// What a test reads back of a file the application wrote: the whole file as UTF-8 text, or an
// empty text when it cannot be read (not there yet, or gone), so that a waiting check simply
// tries again.
class TextFile final {
public:
    TextFile() = delete;

    static QString read(const QString &path);
};
