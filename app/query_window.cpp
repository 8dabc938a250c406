#include "app/query_window.h"

#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>

#include "app/native_title.h"
#include "app/title_room.h"
#include "app/window_font.h"
#include "applicants/applicant.h"
#include "text/gb18030.h"
#include "text/gbk.h"

using namespace Qt::StringLiterals;

namespace {

struct ResultRow {
    applicants::Field field; // captioned with the field's label; the box is named 编辑框_<field>
    const char* labelName;
    QRect labelRect;
    QRect boxRect;
};

// Geometry relative to the group box, top to bottom.
constexpr ResultRow kResultRows[] = {
    {applicants::Field::Name, "标签2", {19, 24, 56, 24}, {88, 24, 82, 24}},
    {applicants::Field::IdNumber, "标签5", {19, 55, 56, 24}, {88, 56, 112, 24}},
    {applicants::Field::Score, "标签3", {19, 88, 56, 24}, {88, 87, 82, 24}},
    {applicants::Field::Interview, "标签4", {11, 124, 69, 24}, {88, 124, 82, 24}},
    {applicants::Field::Remark, "标签6", {6, 159, 69, 24}, {88, 160, 144, 24}},
};

QString fromUtf8(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

template <typename W, typename... Args>
W* place(QWidget* parent, const char* name, QRect rect, Args&&... args) {
    auto* w = new W(std::forward<Args>(args)..., parent);
    w->setObjectName(QString::fromUtf8(name));
    w->setGeometry(rect);
    return w;
}

QString fromUtf16(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

QString fromGbk(std::string_view gbk) {
    return fromUtf16(text::fromGbkLenient(gbk));
}

// A table's texts are GBK unless its header says they are GB 18030.
QString fromTable(std::string_view bytes, const store::RecordStore& table) {
    return table.holdsGb18030() ? fromUtf16(text::fromGb18030Lenient(bytes)) : fromGbk(bytes);
}

} // namespace

QueryWindow::QueryWindow(store::RecordStore& table, TableOpener openTable, QWidget* parent)
    : QWidget(parent), table_(table), openTable_(std::move(openTable)) {
    setWindowTitle(QString());
    buildControls();
    connectHandlers();
    setTabOrder();
    move(kPosition);
    setFixedSize(kOuterSize);
    clearNativeTitle(*this);
}

QueryWindow::~QueryWindow() {
    onQueryWindowDestroying();
}

void QueryWindow::buildControls() {
    place<QLabel>(this, "标签1", {24, 32, 56, 24}, QString::fromUtf8("身份证号="));
    queryBox_ = place<QLineEdit>(this, "编辑框1", {80, 32, 120, 24});
    queryBox_->setAccessibleName(fromUtf8(applicants::info(applicants::Field::IdNumber).label));
    findButton_ = place<QPushButton>(this, "按钮1", {216, 32, 80, 24}, QString::fromUtf8("查 找"));
    resultGroup_ = place<QGroupBox>(this, "分组框1", {24, 88, 240, 240}, QString::fromUtf8("结果"));
    for (std::size_t i = 0; i < std::size(kResultRows); ++i) {
        const ResultRow& row = kResultRows[i];
        const applicants::FieldInfo& info = applicants::info(row.field);
        auto* label = place<QLabel>(resultGroup_, row.labelName, row.labelRect, fromUtf8(info.label) + u':');
        QString field = fromUtf8(info.name);
        resultBoxes_[i] =
            place<QLineEdit>(resultGroup_, (u"编辑框_"_s + field).toUtf8().constData(), row.boxRect);
        resultBoxes_[i]->setAccessibleName(field);
        label->setBuddy(resultBoxes_[i]);
    }
    saveButton_ =
        place<QPushButton>(resultGroup_, "按钮2", {64, 191, 120, 32}, QString::fromUtf8("保存修改"));
    saveButton_->setEnabled(false);
}

// Captions set the window's font; the boxes take the size at which a whole identity number
// is readable in the narrowest box that shows one.
void QueryWindow::setFontsToFit() {
    setFont(chooseWindowFont(*this));
    QFont boxFont = chooseBoxFont(*resultBoxes_[1], font(), u"000000000000000000"_s);
    for (QLineEdit* b : findChildren<QLineEdit*>())
        b->setFont(boxFont);
}

void QueryWindow::connectHandlers() {
    connect(findButton_, &QPushButton::clicked, this, [this] { handlers_.lookUpApplicant(); });
    for (QLineEdit* b : resultBoxes_)
        connect(b, &QLineEdit::textChanged, this, [this] { handlers_.onResultEdited(); });
    connect(saveButton_, &QPushButton::clicked, this, [this] { handlers_.onSaveClicked(); });
}

void QueryWindow::setTabOrder() {
    QWidget* previous = queryBox_;
    QWidget::setTabOrder(previous, findButton_);
    previous = findButton_;
    for (QLineEdit* b : resultBoxes_) {
        QWidget::setTabOrder(previous, b);
        previous = b;
    }
    QWidget::setTabOrder(previous, saveButton_);
}

// The outer size includes the frame, which is known only once a window manager has framed
// the window; until then (or without one) the frame is empty and the client area is whole.
bool QueryWindow::event(QEvent* e) {
    if (e->type() == QEvent::Show)
        chooseFontsWhenExposed();
    bool handled = QWidget::event(e);
    if (e->type() == QEvent::Move || e->type() == QEvent::Resize || e->type() == QEvent::Show)
        fitOuterSize();
    return handled;
}

// Measuring the captions loads the font's glyphs, which nothing needs before the window is on
// the screen: the fonts are chosen when the window is first exposed, once it is mapped and
// before anything in it is painted, so that it appears sooner and is drawn as before.
void QueryWindow::chooseFontsWhenExposed() {
    if (!fontsChosen_ && windowHandle() != nullptr)
        windowHandle()->installEventFilter(this);
}

bool QueryWindow::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Expose && !fontsChosen_) {
        fontsChosen_ = true;
        watched->removeEventFilter(this);
        setFontsToFit();
    }
    return QWidget::eventFilter(watched, e);
}

// Fixed, because the controls have fixed places.
void QueryWindow::fitOuterSize() {
    QSize frame = frameGeometry().size() - geometry().size();
    QSize client = kOuterSize - frame;
    if (size() != client || minimumSize() != client || maximumSize() != client)
        setFixedSize(client);
}

// The window's created event is delivered when its native window is made, at the first show:
// showing it sends it to the display before show() returns (on X11, the request to map it), so
// opening the table, or seeding it at a first start, only then keeps that work out of the
// window's way to the screen, and the event loop, which draws the window and takes the first
// click, still starts with the table open.
void QueryWindow::setVisible(bool visible) {
    QWidget::setVisible(visible);
    if (visible && !tableOpened_)
        onQueryWindowCreated();
}

void QueryWindow::onQueryWindowCreated() {
    tableOpened_ = true;
    if (openTable_)
        openTable_(table_);
}

void QueryWindow::onQueryWindowDestroying() {
    table_.closeTable();
}

QLineEdit* QueryWindow::box(query::Box b) const {
    if (b == query::Box::Query)
        return queryBox_;
    return resultBoxes_[static_cast<std::size_t>(b) - 1];
}

std::optional<std::string> QueryWindow::readBox(query::Box b) const {
    QString s = box(b)->text();
    QStringView v(s);
    return text::toGbk(std::u16string_view(v.utf16(), static_cast<std::size_t>(v.size())));
}

void QueryWindow::writeBox(query::Box b, std::string_view gbk) {
    box(b)->setText(fromTable(gbk, table_));
}

void QueryWindow::setSaveEnabled(bool enabled) {
    saveButton_->setEnabled(enabled);
}

void QueryWindow::showMessage(std::string_view gbk) {
    // No owner and no title: the message stands on its own, with a single OK button.
    QMessageBox box(QMessageBox::NoIcon, QString(), fromGbk(gbk), QMessageBox::Ok, nullptr);
    makeRoomForTitle(box);
    box.exec();
}
