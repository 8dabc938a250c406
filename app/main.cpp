#include <QApplication>

#include "app/display_check.h"
#include "app/query_window.h"

int main(int argc, char* argv[]) {
    exitUnlessDisplay();
    QApplication app(argc, argv);
    QueryWindow window;
    window.show();
    return app.exec();
}
