#pragma once
// The one window of the program. Data flows one way per action:
//   query box --"查 找"--> QueryHandlers::lookUpApplicant --> RecordStore scan --> five result boxes
//   result box edited --> save button enabled;  save clicked --> refusal message, button disabled.
// The window is handed the table and the way to open it: it opens the table once it has first
// been shown and closes it when it goes away. Texts cross between Qt and GBK only in
// readBox/writeBox.

#include <array>
#include <functional>

#include <QWidget>

#include "query/query_handlers.h"
#include "store/record_store.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class QueryWindow : public QWidget, private query::Controls {
    Q_OBJECT
    Q_DISABLE_COPY(QueryWindow)

public:
    /// Outer size, frame and title bar included, and the place of its top-left corner.
    static constexpr QPoint kPosition{50, 50};
    static constexpr QSize kOuterSize{310, 381};

    /// Runs once the window and its controls exist and it has been shown; leaves `table`
    /// open, or closed when it could not be opened (lookups then find nothing).
    using TableOpener = std::function<void(store::RecordStore& table)>;

    /// `table` outlives the window; `openTable` runs once, when the window is first shown.
    QueryWindow(store::RecordStore& table, TableOpener openTable, QWidget* parent = nullptr);
    ~QueryWindow() override;

    void setVisible(bool visible) override;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void buildControls();
    void setFontsToFit();
    void chooseFontsWhenExposed();
    void connectHandlers();
    void setTabOrder();
    void fitOuterSize();
    void onQueryWindowCreated();
    void onQueryWindowDestroying();

    QLineEdit* box(query::Box b) const;
    std::optional<std::string> readBox(query::Box b) const override;
    void writeBox(query::Box b, std::string_view gbk) override;
    void setSaveEnabled(bool enabled) override;
    void showMessage(std::string_view gbk) override;

    store::RecordStore& table_;
    TableOpener openTable_;
    query::QueryHandlers handlers_{table_, *this};

    QLineEdit* queryBox_ = nullptr;
    QPushButton* findButton_ = nullptr;
    QGroupBox* resultGroup_ = nullptr;
    std::array<QLineEdit*, 5> resultBoxes_{}; // in the order of query::Box after Query
    QPushButton* saveButton_ = nullptr;
    bool fontsChosen_ = false;
    bool tableOpened_ = false;
};
