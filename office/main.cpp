// applicant-office: the office's window on the table the lookup computers read.
//   applicant-office [--table PATH] [ROSTER]
// PATH is the table published (default: /var/lib/applicant-lookup/例子.edb); a ROSTER given,
// as a file manager's "open with" gives it, is opened and checked at once.

#include <QApplication>
#include <QFile>
#include <QIcon>

#include "app/desktop_integration.h"
#include "app/display_check.h"
#include "i18n/i18n.h"
#include "office/office_window.h"

namespace {

const char* kSharedTable = "/var/lib/applicant-lookup/例子.edb";

QIcon officeIcon() {
    QIcon files;
    for (int size : {48, 64, 128, 256}) {
        QString file =
            installedDataDir() + QStringLiteral("/icons/hicolor/%1x%1/apps/applicant-office.png").arg(size);
        if (QFile::exists(file))
            files.addFile(file);
    }
    return QIcon::fromTheme(QStringLiteral("applicant-office"), files);
}

} // namespace

int main(int argc, char* argv[]) {
    exitUnlessDisplay();
    QApplication app(argc, argv);
    roster::startMessages();
    QApplication::setOrganizationName(QStringLiteral("applicant-lookup"));
    QApplication::setApplicationName(QStringLiteral("applicant-office"));
    loadToolkitTranslations(app);
    QGuiApplication::setDesktopFileName(QStringLiteral("applicant-office"));
    QApplication::setWindowIcon(officeIcon());
    std::string table = kSharedTable;
    QString roster;
    const QStringList args = QApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--table") && i + 1 < args.size())
            table = args[++i].toStdString();
        else
            roster = args[i];
    }
    OfficeWindow window(table);
    QGuiApplication::setApplicationDisplayName(window.windowTitle());
    window.show();
    if (!roster.isEmpty())
        window.openRoster(roster);
    return app.exec();
}
