#pragma once

#include <QFont>

// The fonts the windows draw their own texts in, as the start installs them for the whole
// application: each names the sans CJK face after its own families, so that Han characters the
// chosen family lacks never fall to fontconfig's fallback for the locale (outside a zh locale
// that is a brush-script Kai face).
class InterfaceFonts final {
public:
    InterfaceFonts() = delete;

    // Makes the application's font the desktop's interface font with the sans CJK face after
    // its families. Done once, as soon as the application object exists: before any text is
    // shown, the message a second start may show included.
    static void install();

    // The font with the sans CJK face after its families. A font that names no installed
    // family (an alias such as "Sans Serif" or "monospace", which is what the desktop's fonts
    // often are) names the face it resolves to instead: fontconfig resolves an alias only when
    // no family of the list is installed, and the sans CJK face would then draw the Latin too.
    static QFont withHanFace(const QFont &font);
    // The system's fixed-width font, for figures whose digits keep their width; a unit or a
    // key row's label beside them is drawn in the sans CJK face.
    static QFont fixedWidth();
};
