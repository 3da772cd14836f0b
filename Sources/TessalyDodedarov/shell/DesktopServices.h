#pragma once

#include "model/AppModel.h"

#include <memory>

class KeepAwake;
class SpellChecker;

// The desktop's services behind the meeting model's platform hooks: pages, the microphone, the
// screen saver, key checks, browser tabs, the dictionary, the file manager, glyph widths and
// the settings window. Made before the model, which is made with `platform()`, and kept until
// the model is gone.
class DesktopServices final {
public:
    DesktopServices();
    ~DesktopServices();
    DesktopServices(const DesktopServices &) = delete;
    DesktopServices &operator=(const DesktopServices &) = delete;

    // `platform` with the desktop's services in place of the defaults. The key checks go to
    // `platform`'s endpoints.
    AppModel::Platform platform(AppModel::Platform platform = {}) const;

    // The dictionary is used only in a meeting, and it is megabytes: it loads on a worker when
    // `model`'s first meeting starts, not at start-up. Until then every word counts as a word.
    void loadDictionaryWhenListening(AppModel &model);

private:
    std::unique_ptr<SpellChecker> m_spell;
    std::unique_ptr<KeepAwake> m_keepAwake;
};
