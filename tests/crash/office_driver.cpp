// The office's window, offscreen, doing on the table at TABLE what a clerk does in it, the way
// its own tests drive it, so that its writes can be recorded as they happen:
//   office_driver publish TABLE ROSTER   opens the roster, waits for its check, publishes it
//   office_driver restore TABLE          puts the newest backup back
// Every question the window asks is answered yes; what it tells is written out at once, a line
// each, as "told: TEXT" or "failed: TEXT". It ends with 0 when the window's work was done.

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <functional>
#include <iostream>
#include <string>

#include "i18n/i18n.h"
#include "office/office_window.h"

namespace {

// Starts `step` and waits for the window to show its outcome; false when no work started or
// it did not end within a minute.
bool waitFor(OfficeWindow& w, const std::function<void()>& step) {
    QEventLoop loop;
    bool ended = false;
    auto done = QObject::connect(&w, &OfficeWindow::jobEnded, &loop, [&] {
        ended = true;
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    step();
    if (!ended && w.busy())
        loop.exec();
    QObject::disconnect(done);
    return ended;
}

int drive(OfficeWindow& w, const std::string& action, const char* roster) {
    bool failed = false;
    w.confirm = [](const QString&) { return true; };
    w.tell = [&failed](const QString& text, bool bad) {
        failed = failed || bad;
        std::cout << (bad ? "failed: " : "told: ") << text.toStdString() << std::endl;
    };
    if (action == "publish" && roster != nullptr) {
        if (!waitFor(w, [&] { w.openRoster(QString::fromLocal8Bit(roster)); }) || !w.publishAllowed()) {
            std::cout << "not published: " << w.summary().toStdString() << std::endl;
            return 1;
        }
        return waitFor(w, [&] { w.publish(); }) && !failed ? 0 : 1;
    }
    if (action == "restore")
        return waitFor(w, [&] { w.restoreBackup(0); }) && !failed ? 0 : 1;
    std::cerr << "usage: office_driver publish TABLE ROSTER | restore TABLE\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: office_driver publish TABLE ROSTER | restore TABLE\n";
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    roster::startMessages();
    QApplication::setOrganizationName(QStringLiteral("applicant-office-crash"));
    OfficeWindow w(argv[2]);
    return drive(w, argv[1], argc > 3 ? argv[3] : nullptr);
}
