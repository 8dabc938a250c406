#include <QApplication>

#include "app/query_window.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QueryWindow window;
    window.show();
    app.exec();
    return 0;
}
