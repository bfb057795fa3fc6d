#include "language.hpp"

#include <QCoreApplication>
#include <QLocale>

#include "ui/console.hpp"

namespace tovrin::ui {

namespace {

// Where the build puts the English texts among the program's resources.
const QString english_texts = QStringLiteral(":/i18n/tovrin_en.qm");

// Cantonese readers (Hong Kong, Macau) read the Traditional Chinese texts too.
bool chinese(const QString& ui_language)
{
    const QLocale::Language language = QLocale(ui_language).language();
    return language == QLocale::Chinese || language == QLocale::Cantonese;
}

QStringList system_ui_languages()
{
    const QLocale system = QLocale::system();
    const QStringList languages = system.uiLanguages();
    return languages.isEmpty() ? QStringList{system.name()} : languages;
}

}  // namespace

bool speaks_english(taskfiles::LabSettings::Language language, const QStringList& ui_languages)
{
    using Language = taskfiles::LabSettings::Language;
    switch (language) {
    case Language::chinese:
        return false;
    case Language::english:
        return true;
    case Language::system:
        // The language the system shows its own menus in, rather than its
        // formats for dates and numbers: that is the one its user reads.
        return !ui_languages.isEmpty() && !chinese(ui_languages.front());
    }
    return false;
}

InterfaceLanguage::InterfaceLanguage(taskfiles::LabSettings::Language language)
    : InterfaceLanguage(language, system_ui_languages())
{
}

InterfaceLanguage::InterfaceLanguage(taskfiles::LabSettings::Language language,
                                     const QStringList& ui_languages)
{
    if (!speaks_english(language, ui_languages))
        return;
    if (!translator_.load(english_texts)) {
        error_line("tovrin: the English texts (" + english_texts.toStdString() +
                   ") are missing from this build; the window stays in Chinese");
        return;
    }
    installed_ = QCoreApplication::installTranslator(&translator_);
}

InterfaceLanguage::~InterfaceLanguage()
{
    if (installed_)
        QCoreApplication::removeTranslator(&translator_);
}

}  // namespace tovrin::ui
