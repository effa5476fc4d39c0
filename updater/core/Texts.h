#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

// One row of a per-language text table. The texts are UTF-8 literals copied exactly.
struct LanguageText {
    std::int16_t languageId;
    const char* text;
};

// The row that serves 0, 6 and every language without a row of its own (the English text).
constexpr std::int16_t kOtherLanguages = -1;

// Every language id the program knows; a window sized for all of them fits each.
constexpr std::int16_t kLanguageIds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};

// The text of the table for a language: its own row, else the kOtherLanguages row.
QString pickText(std::int16_t languageId, const LanguageText* rows, std::size_t count);

template <std::size_t N> QString pickText(std::int16_t languageId, const LanguageText (&rows)[N]) {
    return pickText(languageId, rows, N);
}

// The title of the updater's error message boxes, "Tovrin Updater Error" in English.
QString errorTitle(std::int16_t languageId);

// Trim as the old runtime does it: spaces only; tabs and every other character stay.
QString TrimSpaces(const QString& text);
