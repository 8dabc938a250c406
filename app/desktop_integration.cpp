#include "app/desktop_integration.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

using namespace Qt::StringLiterals;

namespace {

// The sizes the package installs under icons/hicolor/<size>x<size>/apps.
constexpr int kIconSizes[] = {48, 64, 128, 256};

void addIfPresent(QIcon& icon, const QString& file) {
    if (QFileInfo::exists(file))
        icon.addFile(file);
}

QIcon iconFromFiles(const QString& dataDir) {
    QIcon icon;
    const QString base = dataDir + u"/icons/hicolor/"_s;
    for (int size : kIconSizes)
        addIfPresent(icon, base + u"%1x%1/apps/"_s.arg(size) + kDesktopEntryName + u".png"_s);
    // Without Qt's SVG plugin the file would give an icon that draws nothing. Listing the
    // formats Qt reads scans all its image plugins, so it is asked only when there is a file.
    const QString svg = base + u"scalable/apps/"_s + kDesktopEntryName + u".svg"_s;
    if (QFileInfo::exists(svg) && QImageReader::supportedImageFormats().contains("svg"))
        icon.addFile(svg);
    return icon;
}

// Sets the icon once a window has been drawn. Nothing shows it before: a task bar reads it
// when it changes. Made before the map, it was a tenth of the start's work there (the image
// plugins listed, four images decoded and sent to the display), and asking the desktop's theme
// takes longer than drawing the window. The theme's icon, when it has one, is taken before the
// files'.
class IconAfterDrawing : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Paint && !asked_) {
            asked_ = true;
            // After the whole window is drawn and sent to the display, not inside its painting.
            QTimer::singleShot(0, this, [this] {
                qApp->removeEventFilter(this);
                if (QIcon icon = applicationIcon(installedDataDir()); !icon.isNull())
                    QApplication::setWindowIcon(icon);
                deleteLater();
            });
        }
        return QObject::eventFilter(watched, e);
    }

private:
    bool asked_ = false;
};

} // namespace

void integrateWithDesktop(QApplication& app) {
    loadToolkitTranslations(app);
    setDesktopIdentity();
}

bool loadToolkitTranslations(QApplication& app) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale::system(), u"qtbase"_s, u"_"_s,
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QApplication::installTranslator(translator))
        return true;
    delete translator;
    return false;
}

void setDesktopIdentity() {
    QGuiApplication::setApplicationDisplayName(kDisplayName);
    QGuiApplication::setDesktopFileName(kDesktopEntryName);
    qApp->installEventFilter(new IconAfterDrawing(qApp));
}

QIcon applicationIcon(const QString& dataDir) {
    return QIcon::fromTheme(kDesktopEntryName, iconFromFiles(dataDir));
}

QString installedDataDir() {
    return QCoreApplication::applicationDirPath() + u"/"_s + QStringLiteral(APPLICANT_DATADIR_FROM_BINDIR);
}
