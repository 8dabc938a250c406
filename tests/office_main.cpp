// Runs GoogleTest inside a QApplication on the offscreen platform, with the tool's messages and
// Qt's own translations in the locale of the run, as applicant-office starts.

#include <gtest/gtest.h>

#include <QApplication>

#include "app/desktop_integration.h"
#include "i18n/i18n.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    roster::startMessages();
    QApplication::setOrganizationName(QStringLiteral("applicant-office-test"));
    loadToolkitTranslations(app);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
