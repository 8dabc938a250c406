#pragma once
// How the program presents itself on a desktop: the toolkit's own texts (a message box's
// button) in the user's language, the program's name on boxes that have no title of their own,
// and the icon and desktop entry a task bar shows. Called once, after the application object
// exists and before the window is created, so that no window is created without them (the
// icon follows once the first window is drawn).

#include <QIcon>
#include <QString>

class QApplication;

/// The name the toolkit titles an untitled message box with.
inline const QString kDisplayName = QStringLiteral("笔试成绩查询");

/// The installed desktop entry without ".desktop"; the installed icon has the same name.
inline const QString kDesktopEntryName = QStringLiteral("applicant-lookup");

/// All of the below.
void integrateWithDesktop(QApplication& app);

/// Installs Qt's own translations for the system locale (qtbase_<locale>.qm from Qt's
/// translations folder). False when the locale has none, as for English.
bool loadToolkitTranslations(QApplication& app);

/// The display name and the desktop file name of every window, and their icon (the one
/// applicationIcon gives) once a window has been drawn.
void setDesktopIdentity();

/// The icon from the desktop's theme; without one there, the icon files installed under
/// `dataDir` (the folder holding icons/hicolor/...). A null icon when neither exists.
QIcon applicationIcon(const QString& dataDir);

/// The data folder of an installation, found from the executable's own folder.
QString installedDataDir();
