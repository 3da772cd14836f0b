#pragma once

#include <QtGlobal>

// Makes room in `list` for `size` elements, an eighth ahead. A meeting's lists grow one line at
// a time, and the doubling that appending does would keep up to as much again unused, megabytes
// in a long meeting.
template <typename List>
void makeRoom(List &list, qsizetype size)
{
    if (qsizetype(list.capacity()) < size)
        list.reserve(size + size / 8 + 16);
}
