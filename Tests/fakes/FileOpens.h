#pragma once

#include <QString>

// Counts how often a file is opened, by anyone, from the moment it is made: the kernel reports
// each open of the watched file (inotify). A test tells by it when the application reads a file
// without asking the application.
class FileOpens final {
public:
    explicit FileOpens(const QString &path);
    ~FileOpens();
    FileOpens(const FileOpens &) = delete;
    FileOpens &operator=(const FileOpens &) = delete;

    // Whether the file is watched (it exists and the kernel took the watch).
    bool watching() const { return m_watch >= 0; }
    // The opens reported so far.
    int count();

private:
    int m_fd = -1;
    int m_watch = -1;
    int m_count = 0;
};
