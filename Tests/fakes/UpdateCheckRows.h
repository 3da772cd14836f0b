#pragma once

#include <QString>

// The answers of the maker's site to an update check and what the user is told of each, as one
// table for every test that runs the check (the check itself, and the about section's button).
// Columns: "status" and "body" of the release record's answer, "silent" when the site never
// answers, the "message" shown and the "link" offered ("<site>" stands for the fake site's
// address; empty: no link).
class UpdateCheckRows final {
public:
    UpdateCheckRows() = delete;

    // Adds the columns and rows to the running _data() function; `current` is the version the
    // application reports while the rows run.
    static void add(const QString &current);
};
