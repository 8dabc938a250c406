// The office's window checking a roster, as a clerk opens one: from openRoster() to the
// summary shown, offscreen. Meanwhile a timer asks every 5 ms to run on the window's thread
// and the largest gap between two of its runs is kept: how long the window's event loop was
// kept from a person's click. Prints "SECONDS LARGEST-GAP-MS ROWS" on one line.
// Usage: office_check ROSTER [SHEET]   (QT_QPA_PLATFORM=offscreen; TMPDIR for the check's
// scratch); with SHEET that sheet is checked as a clerk's choice, and the sheets are not listed.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "i18n/i18n.h"
#include "office/office_window.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: office_check ROSTER [SHEET]\n");
        return 2;
    }
    roster::startMessages();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("applicant-office-bench"));
    // No table is published where the window looks: the check is measured, not the comparison.
    OfficeWindow w{std::string("/nonexistent/例子.edb")};
    w.tell = [](const QString& text, bool) { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); };
    w.show();

    QElapsedTimer sinceProbe;
    qint64 largest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        largest = std::max(largest, sinceProbe.nsecsElapsed());
        sinceProbe.restart();
    });
    QEventLoop loop;
    QObject::connect(&w, &OfficeWindow::jobEnded, &loop, &QEventLoop::quit);

    QElapsedTimer took;
    took.start();
    probe.start(5);
    sinceProbe.start();
    w.openRoster(QString::fromLocal8Bit(argv[1]), argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
    if (w.busy())
        loop.exec();
    const double seconds = static_cast<double>(took.nsecsElapsed()) / 1e9;
    probe.stop();
    std::printf("%.3f %.1f %d\n", seconds, static_cast<double>(largest) / 1e6, w.rows().rowCount());
    return w.summary().isEmpty() ? 1 : 0;
}
