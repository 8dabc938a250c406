#include <QApplication>

#include "app/desktop_integration.h"
#include "app/query_window.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    integrateWithDesktop(app);
    QueryWindow window;
    window.show();
    app.exec();
    return 0;
}
