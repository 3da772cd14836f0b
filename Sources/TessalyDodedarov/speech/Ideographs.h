#pragma once

// The blocks of Han ideographs that the text rules test, each by name. The rules do not agree on
// which blocks make a character Chinese (the glossary's test takes the unified block alone, the
// paragraph weights add Extension A, the segmenter's CJK class adds the compatibility ideographs
// too), so each rule names the blocks it means and a change of one cannot move the others.
// Pure, callable from any thread.
class Ideographs final {
public:
    Ideographs() = delete;

    // CJK Unified Ideographs, U+4E00…U+9FFF: the common Chinese characters.
    static constexpr bool isUnified(char32_t scalar) { return scalar >= 0x4E00 && scalar <= 0x9FFF; }
    // CJK Unified Ideographs Extension A, U+3400…U+4DBF: rarer characters, still one code unit.
    static constexpr bool isExtensionA(char32_t scalar) { return scalar >= 0x3400 && scalar <= 0x4DBF; }
    // CJK Compatibility Ideographs, U+F900…U+FAFF: duplicates kept for older character sets.
    static constexpr bool isCompatibility(char32_t scalar) { return scalar >= 0xF900 && scalar <= 0xFAFF; }
};
