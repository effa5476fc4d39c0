#include "core/Texts.h"

QString pickText(std::int16_t languageId, const LanguageText* rows, std::size_t count) {
    const LanguageText* other = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        if (rows[i].languageId == languageId && languageId != kOtherLanguages)
            return QString::fromUtf8(rows[i].text);
        if (rows[i].languageId == kOtherLanguages)
            other = &rows[i];
    }
    Q_ASSERT_X(other, "pickText", "every table has a row for the other languages");
    return other ? QString::fromUtf8(other->text) : QString();
}

namespace {
constexpr LanguageText kErrorTitle[] = {
    {1, "Erreur de mise à jour"},
    {2, "Tovrin Update Fout"},
    {5, "Error del programa de actualización de Tovrin"},
    {7, "Erro de actualização do Tovrin"},
    {8, "Tovrin Updater-Fehler"},
    {kOtherLanguages, "Tovrin Updater Error"},
};
} // namespace

QString errorTitle(std::int16_t languageId) {
    return pickText(languageId, kErrorTitle);
}

QString TrimSpaces(const QString& text) {
    int from = 0;
    int to = text.size();
    while (from < to && text[from] == QLatin1Char(' '))
        ++from;
    while (to > from && text[to - 1] == QLatin1Char(' '))
        --to;
    return text.mid(from, to - from);
}
