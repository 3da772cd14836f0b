/*
 * Wraps a nonblocking inotify descriptor that watches one path for opens; count() drains the
 * pending events and adds each open to a running total.
 */
#include "fakes/FileOpens.h"

#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

FileOpens::FileOpens(const QString &path)
{
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0)
        m_watch = inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN);
}

FileOpens::~FileOpens()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int FileOpens::count()
{
    if (m_watch < 0)
        return 0;
    // Events have no name for a watched file: each is one header long.
    alignas(inotify_event) char buffer[64 * sizeof(inotify_event)];
    // Reads until the queue is empty, which the nonblocking read reports as no bytes; each event
    // is stepped over by its header size plus len.
    for (;;) {
        const ssize_t read = ::read(m_fd, buffer, sizeof buffer);
        if (read <= 0)
            break;
        for (ssize_t at = 0; at < read;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->mask & IN_OPEN)
                ++m_count;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return m_count;
}
