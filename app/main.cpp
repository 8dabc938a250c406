#include <QApplication>

#include "app/desktop_integration.h"
#include "app/display_check.h"
#include "app/query_window.h"
#include "applicants/applicant_table.h"

int main(int argc, char* argv[]) {
    exitUnlessDisplay();
    QApplication app(argc, argv);
    integrateWithDesktop(app);
    store::RecordStore table;
    // The window opens the table once it has been created, so that a first start seeds it
    // only once the window exists, and closes it when the window goes away.
    QueryWindow window(table,
                       [](store::RecordStore& t) { applicants::openOrSeed(t, applicants::kTableFile); });
    window.show();
    return app.exec();
}
