// Runs GoogleTest inside a QApplication, on the offscreen platform unless told otherwise, set
// up for the desktop as the program itself is.

#include <gtest/gtest.h>

#include <QApplication>

#include "app/desktop_integration.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    integrateWithDesktop(app);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
