#pragma once

#include <QStringList>
#include <QTranslator>

#include "taskfiles/labsettings.hpp"

namespace tovrin::ui {

// Whether the window speaks English: when the lab asks for it, or asks for
// the system's language and the system's first interface language is not
// Chinese. `ui_languages` are BCP 47 names, most preferred first, as
// QLocale::uiLanguages() gives them.
bool speaks_english(taskfiles::LabSettings::Language language, const QStringList& ui_languages);

// The interface language for as long as it lives: the English texts, built
// into the program, installed on the application when the lab's choice and
// the system call for them; otherwise nothing, and the window speaks the
// Chinese its code is written in. Made once the QApplication exists and
// before any window. Qt's own texts (OK, Cancel) stay Qt's English either
// way, as they always were.
class InterfaceLanguage {
public:
    explicit InterfaceLanguage(taskfiles::LabSettings::Language language);
    InterfaceLanguage(taskfiles::LabSettings::Language language, const QStringList& ui_languages);
    ~InterfaceLanguage();
    InterfaceLanguage(const InterfaceLanguage&) = delete;
    InterfaceLanguage& operator=(const InterfaceLanguage&) = delete;

    bool english() const { return installed_; }

private:
    QTranslator translator_;
    bool installed_ = false;
};

}  // namespace tovrin::ui
