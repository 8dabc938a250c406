// The query window on real widgets: its controls, the lookup and the save guard.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "app/desktop_integration.h"
#include "app/query_window.h"
#include "app/title_room.h"
#include "app/window_font.h"
#include "applicants/applicant_table.h"
#include "store/new_table.h"
#include "store/platform.h"
#include "tests/support/test_support.h"
#include "text/gbk.h"

// Readable failure messages for Qt strings.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using namespace testing_support;
using namespace Qt::StringLiterals;

namespace {

const char* const kResultBoxes[] = {"编辑框_姓名", "编辑框_身份证号码", "编辑框_笔试成绩",
                                    "编辑框_是否进面试", "编辑框_其他事项"};

QString fromGbk(const std::string& gbk) {
    auto s = text::fromGbk(gbk);
    return s ? QString::fromStdU16String(*s) : u"<not GBK>"_s;
}

// The five texts a lookup of seed row `row` (1-based) shows.
QStringList shownFor(int row) {
    const applicants::Applicant& a = applicants::seedApplicants()[static_cast<std::size_t>(row - 1)];
    return {fromGbk(a.name), fromGbk(a.idNumber), QString::number(a.score), fromGbk(a.interview),
            fromGbk(a.remark)};
}

// What the program hands its window: the start-up on the table file in `dir`.
QueryWindow::TableOpener openOrSeedIn(const TempDir& dir) {
    return
        [path = dir.file(applicants::kTableFile)](store::RecordStore& t) { applicants::openOrSeed(t, path); };
}

QString seedId(int row) {
    return fromGbk(applicants::seedApplicants()[static_cast<std::size_t>(row - 1)].idNumber);
}

const QStringList kEmpty{u""_s, u""_s, u""_s, u""_s, u""_s};

// What the window shows that depends on the locale the tests are registered under (LANG).
struct LocaleExpectation {
    const char* lang;
    QString okButton;
    QString microHei, microHeiMono; // WenQuanYi Micro Hei (Mono) by the name Qt lists it under
};

const LocaleExpectation kLocales[] = {
    {"C.UTF-8", u"OK"_s, u"WenQuanYi Micro Hei"_s, u"WenQuanYi Micro Hei Mono"_s},
    {"zh_CN.UTF-8", u"确定"_s, u"文泉驿微米黑"_s, u"文泉驿等宽微米黑"_s},
};

const LocaleExpectation& expected() {
    const char* lang = std::getenv("LANG");
    for (const auto& e : kLocales)
        if (lang != nullptr && std::string_view(lang) == e.lang)
            return e;
    ADD_FAILURE() << "no expectations for LANG=" << (lang ? lang : "(unset)");
    return kLocales[0];
}

class WindowTest : public testing::Test {
protected:
    void SetUp() override { openWindow(); }

    void TearDown() override {
        window_.reset();
        EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()) << "a window was left open";
    }

    void openWindow() {
        window_ = std::make_unique<QueryWindow>(table_, openOrSeedIn(dir_));
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }

    template <typename W = QWidget> W* child(const char* name) const {
        auto* w = window_->findChild<W*>(QString::fromUtf8(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    QLineEdit* queryBox() const { return child<QLineEdit>("编辑框1"); }
    QPushButton* saveButton() const { return child<QPushButton>("按钮2"); }

    // Typed key by key as a person would; other characters (Chinese, tabs, emoji) and long
    // texts arrive as an input method's commit or a paste does.
    void typeInto(QLineEdit* box, const QString& text) const {
        box->setFocus();
        bool printableAscii = std::all_of(text.begin(), text.end(),
                                          [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
        if (printableAscii && text.size() <= 64)
            QTest::keyClicks(box, text);
        else
            box->insert(text);
    }

    void query(const QString& text) const {
        queryBox()->clear();
        typeInto(queryBox(), text);
        QTest::mouseClick(child<QPushButton>("按钮1"), Qt::LeftButton);
    }

    QStringList shown() const {
        QStringList texts;
        for (const char* name : kResultBoxes)
            texts << child<QLineEdit>(name)->text();
        return texts;
    }

    TempDir dir_;
    store::RecordStore table_;
    std::unique_ptr<QueryWindow> window_;
};

struct ControlCase {
    const char* name;
    const char* parent; // "" for the window itself
    QRect rect;
    const char* caption;
};

const ControlCase kControls[] = {
    {"标签1", "", {24, 32, 56, 24}, "身份证号="},
    {"编辑框1", "", {80, 32, 120, 24}, ""},
    {"按钮1", "", {216, 32, 80, 24}, "查 找"},
    {"分组框1", "", {24, 88, 240, 240}, "结果"},
    {"标签2", "分组框1", {19, 24, 56, 24}, "姓名:"},
    {"编辑框_姓名", "分组框1", {88, 24, 82, 24}, ""},
    {"标签5", "分组框1", {19, 55, 56, 24}, "身份证号:"},
    {"编辑框_身份证号码", "分组框1", {88, 56, 112, 24}, ""},
    {"标签3", "分组框1", {19, 88, 56, 24}, "笔试成绩:"},
    {"编辑框_笔试成绩", "分组框1", {88, 87, 82, 24}, ""},
    {"标签4", "分组框1", {11, 124, 69, 24}, "是否进面试:"},
    {"编辑框_是否进面试", "分组框1", {88, 124, 82, 24}, ""},
    {"标签6", "分组框1", {6, 159, 69, 24}, "其他事项:"},
    {"编辑框_其他事项", "分组框1", {88, 160, 144, 24}, ""},
    {"按钮2", "分组框1", {64, 191, 120, 32}, "保存修改"},
};

QString captionOf(const QWidget* w) {
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<const QPushButton*>(w))
        return b->text();
    if (auto* g = qobject_cast<const QGroupBox*>(w))
        return g->title();
    return qobject_cast<const QLineEdit*>(w)->text();
}

TEST_F(WindowTest, FifteenControlsInPlaceWithExactCaptions) {
    int count = 0;
    for (const auto& c : kControls) {
        SCOPED_TRACE(c.name);
        QWidget* w = child(c.name);
        ASSERT_NE(w, nullptr);
        QWidget* parent = *c.parent ? child(c.parent) : window_.get();
        EXPECT_EQ(w->parentWidget(), parent);
        EXPECT_EQ(w->geometry(), c.rect);
        EXPECT_EQ(captionOf(w), QString::fromUtf8(c.caption));
        EXPECT_TRUE(w->isVisible());
        ++count;
    }
    EXPECT_EQ(count, 15);
    EXPECT_EQ(window_->findChildren<QLineEdit*>().size(), 6);
    EXPECT_EQ(window_->findChildren<QPushButton*>().size(), 2);
    EXPECT_EQ(window_->findChildren<QLabel*>().size(), 6);
}

TEST_F(WindowTest, StartsWithEmptyBoxesAndSaveDisabled) {
    EXPECT_TRUE(queryBox()->text().isEmpty());
    EXPECT_EQ(shown(), kEmpty);
    EXPECT_FALSE(saveButton()->isEnabled());
    EXPECT_TRUE(child("按钮1")->isEnabled());
    EXPECT_TRUE(window_->windowTitle().isEmpty());
    // Without a window manager there is no frame: the window itself has the outer size.
    EXPECT_EQ(window_->frameGeometry(), QRect(QueryWindow::kPosition, QueryWindow::kOuterSize));
}

TEST_F(WindowTest, CaptionsFitTheirControlsInAChineseFont) {
    ASSERT_EQ(findCjkFamily(), expected().microHei) << "the set-up installs WenQuanYi Micro Hei";
    for (const auto& c : kControls) {
        QWidget* w = child(c.name);
        if (qobject_cast<QLineEdit*>(w))
            continue;
        SCOPED_TRACE(c.name);
        QString caption = captionOf(w);
        QFontMetrics m(w->font());
        EXPECT_EQ(QFontInfo(w->font()).family(), *findCjkFamily());
        for (QChar ch : caption)
            EXPECT_TRUE(m.inFont(ch)) << "the font itself has every character";
        int room = qobject_cast<QPushButton*>(w) ? w->width() - 8 : w->width();
        EXPECT_LE(m.horizontalAdvance(caption), room);
        EXPECT_LE(m.height(), w->height());
    }
}

// The fonts are chosen once the window is on the screen; what each control first paints must
// already be in them, or the window would show its captions in the default font, then change.
class FirstPaintFonts : public QObject {
public:
    std::map<QString, QFont> seen; // by object name, the font of each control's first paint

    bool eventFilter(QObject* watched, QEvent* e) override {
        auto* w = qobject_cast<QWidget*>(watched);
        if (e->type() == QEvent::Paint && w != nullptr && !w->objectName().isEmpty())
            seen.try_emplace(w->objectName(), w->font());
        return false;
    }
};

TEST(WindowFont, EveryControlFirstPaintsInTheFontChosenForIt) {
    TempDir dir;
    store::RecordStore table;
    FirstPaintFonts paints;
    QApplication::instance()->installEventFilter(&paints);
    {
        QueryWindow window(table, openOrSeedIn(dir));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(50);
        ASSERT_EQ(QFontInfo(window.font()).family(), *findCjkFamily()) << "the fonts were chosen";
        for (const auto& c : kControls) {
            SCOPED_TRACE(c.name);
            auto first = paints.seen.find(QString::fromUtf8(c.name));
            ASSERT_NE(first, paints.seen.end()) << "painted";
            EXPECT_EQ(first->second, window.findChild<QWidget*>(QString::fromUtf8(c.name))->font());
        }
    }
    QApplication::instance()->removeEventFilter(&paints);
}

TEST_F(WindowTest, IdentityNumbersShowWholeWithoutScrolling) {
    query(seedId(1));
    for (const char* name : {"编辑框1", "编辑框_身份证号码"}) {
        SCOPED_TRACE(name);
        auto* box = child<QLineEdit>(name);
        // Unscrolled, the cursor moves by the text's full width from start to end.
        box->setCursorPosition(0);
        int start = box->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
        box->end(false);
        int end = box->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
        EXPECT_EQ(end - start, QFontMetrics(box->font()).horizontalAdvance(box->text()));
        EXPECT_GE(box->font().pixelSize(), 9) << "still readable";
    }
}

TEST_F(WindowTest, TabOrderBuddiesAndAccessibleNames) {
    QStringList order;
    QWidget* w = queryBox();
    for (int i = 0; i < 8; ++i, w = w->nextInFocusChain()) {
        while (w->focusPolicy() == Qt::NoFocus)
            w = w->nextInFocusChain();
        order << w->objectName();
    }
    EXPECT_EQ(order,
              (QStringList{u"编辑框1"_s, u"按钮1"_s, u"编辑框_姓名"_s, u"编辑框_身份证号码"_s,
                           u"编辑框_笔试成绩"_s, u"编辑框_是否进面试"_s, u"编辑框_其他事项"_s, u"按钮2"_s}));
    EXPECT_EQ(queryBox()->accessibleName(), u"身份证号"_s);
    const char* labels[] = {"标签2", "标签5", "标签3", "标签4", "标签6"};
    for (std::size_t i = 0; i < 5; ++i) {
        auto* box = child<QLineEdit>(kResultBoxes[i]);
        EXPECT_EQ(child<QLabel>(labels[i])->buddy(), box);
        EXPECT_EQ(u"编辑框_"_s + box->accessibleName(), box->objectName());
    }
}

struct LookupCase {
    const char* name;
    QString query;
    int row; // seed row expected, 0 for none
};

class LookupTest : public WindowTest, public testing::WithParamInterface<LookupCase> {};

TEST_P(LookupTest, ShowsTheMatchingRowOrEmptiesTheBoxes) {
    const auto& c = GetParam();
    query(c.query);
    EXPECT_EQ(shown(), c.row ? shownFor(c.row) : kEmpty);
    EXPECT_FALSE(saveButton()->isEnabled());
    EXPECT_EQ(queryBox()->text(), c.query) << "the query stays as typed";
}

INSTANTIATE_TEST_SUITE_P(
    Table, LookupTest,
    testing::Values(LookupCase{"first_row", seedId(1), 1}, LookupCase{"last_row", seedId(41), 41},
                    LookupCase{"row_ending_in_x", seedId(14), 14},
                    LookupCase{"absent_row_33", seedId(33), 33}, LookupCase{"absent_row_34", seedId(34), 34},
                    LookupCase{"ascii_blanks_around", u"  "_s + seedId(5) + u"   "_s, 5},
                    LookupCase{"tabs_around", u"\t"_s + seedId(6) + u"\t"_s, 6},
                    LookupCase{"fullwidth_blanks_around", u"\u3000"_s + seedId(7) + u"\u3000\u3000"_s, 7},
                    LookupCase{"pasted_cell_with_crlf", seedId(8) + u"\r\n"_s, 8},
                    LookupCase{"pasted_cell_with_lf", seedId(14) + u"\n"_s, 14},
                    LookupCase{"line_ends_and_blanks_around", u"\r\n \u3000"_s + seedId(9) + u"\t\r\n\n"_s,
                               9},
                    LookupCase{"inner_line_end", seedId(3).left(9) + u"\r\n"_s + seedId(3).mid(9), 0},
                    LookupCase{"lower_case_x", seedId(17).toLower(), 0}, LookupCase{"empty", u""_s, 0},
                    LookupCase{"only_blanks", u"  \u3000 "_s, 0},
                    LookupCase{"seventeen_chars", seedId(2).left(17), 0},
                    LookupCase{"inner_blank", seedId(3).left(9) + u" "_s + seedId(3).mid(9), 0},
                    LookupCase{"fullwidth_digits", u"６１０１１３１９９４１１０３５７５３"_s, 0},
                    LookupCase{"emoji_after_number", seedId(1) + u"\U0001F600"_s, 0},
                    LookupCase{"invisible_mark_after_number", seedId(1) + u"\u200F"_s, 0},
                    LookupCase{"name_instead_of_number", fromGbk(applicants::seedApplicants()[0].name), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, MissAfterHitClearsAllFiveBoxes) {
    query(seedId(10));
    ASSERT_EQ(shown(), shownFor(10));
    query(u"000000000000000000"_s);
    EXPECT_EQ(shown(), kEmpty);
    EXPECT_FALSE(saveButton()->isEnabled());
}

TEST_F(WindowTest, SameQueryTwiceShowsTheSameRow) {
    query(seedId(21));
    QTest::mouseClick(child<QPushButton>("按钮1"), Qt::LeftButton);
    EXPECT_EQ(shown(), shownFor(21));
}

TEST_F(WindowTest, TypingInTheQueryBoxNeverEnablesSave) {
    typeInto(queryBox(), u"123"_s);
    QTest::keyClick(queryBox(), Qt::Key_Backspace);
    EXPECT_FALSE(saveButton()->isEnabled());
}

TEST_F(WindowTest, EditingAnyResultBoxEnablesSave) {
    for (const char* name : kResultBoxes) {
        SCOPED_TRACE(name);
        query(seedId(1));
        ASSERT_FALSE(saveButton()->isEnabled());
        auto* box = child<QLineEdit>(name);
        box->setFocus();
        QTest::keyClick(box, Qt::Key_End);
        QTest::keyClick(box, Qt::Key_Backspace);
        EXPECT_TRUE(saveButton()->isEnabled()) << "deleting a character";

        query(seedId(1));
        typeInto(box, u"7"_s);
        EXPECT_TRUE(saveButton()->isEnabled()) << "typing a character";
    }
}

// Answers every modal message box that appears, noting what it showed.
class MessageBoxWatcher {
public:
    MessageBoxWatcher() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { answer(); });
        timer_.start();
    }
    struct Seen {
        QString text, title;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QStringList buttonTexts;
        bool hasOwner;
        int width; // once shown, as the window manager gets it
    };
    std::vector<Seen> seen;

private:
    void answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        QStringList buttonTexts;
        for (const QAbstractButton* b : box->buttons())
            buttonTexts << b->text();
        seen.push_back({box->text(), box->windowTitle(), box->icon(), box->standardButtons(), buttonTexts,
                        box->parentWidget() != nullptr, box->width()});
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    }
    QTimer timer_;
};

TEST_F(WindowTest, SaveIsRefusedOnceAndTheEditStays) {
    query(seedId(2));
    auto* score = child<QLineEdit>("编辑框_笔试成绩");
    score->selectAll();
    typeInto(score, u"100"_s);
    ASSERT_TRUE(saveButton()->isEnabled());
    std::string before = readBytes(dir_.file(applicants::kTableFile));

    MessageBoxWatcher watcher;
    QTest::mouseClick(saveButton(), Qt::LeftButton);

    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(watcher.seen[0].text, u"您无权修改数据！！！"_s);
    EXPECT_EQ(watcher.seen[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(watcher.seen[0].buttons, QMessageBox::Ok);
    EXPECT_EQ(watcher.seen[0].buttonTexts, QStringList{expected().okButton}) << "in the user's language";
    EXPECT_FALSE(watcher.seen[0].hasOwner);
    EXPECT_TRUE(watcher.seen[0].title.isEmpty()) << "the toolkit titles it with the display name";
    // A manager draws that name with its buttons beside it; the box laid out for its short
    // text alone is narrower than that, and the title shows cut ("笔试…查询").
    EXPECT_GE(watcher.seen[0].width, titleBarWidth(kDisplayName));
    EXPECT_FALSE(saveButton()->isEnabled());
    EXPECT_EQ(score->text(), u"100"_s);
    EXPECT_TRUE(readBytes(dir_.file(applicants::kTableFile)) == before) << "nothing is written";

    window_.reset(); // a restart on the same file shows the seeded values again
    openWindow();
    query(seedId(2));
    EXPECT_EQ(shown(), shownFor(2));
}

// The table is opened once, when the window and all its controls exist and it has been shown
// (a first start seeds its table only after the window is on its way to the screen), and
// closed once, when the window goes away.
TEST(WindowLifecycle, OpensTheTableOnceShownAndClosesItWithTheWindow) {
    TempDir dir;
    store::RecordStore table;
    int opened = 0;
    bool controlsExisted = false, wasShown = false;
    QWidget* self = nullptr;
    {
        QueryWindow window(table, [&](store::RecordStore& t) {
            ++opened;
            auto widgets = QApplication::allWidgets();
            controlsExisted = std::any_of(widgets.begin(), widgets.end(), [](QWidget* w) {
                return w->objectName() == u"按钮2"_s && qobject_cast<QueryWindow*>(w->window()) != nullptr;
            });
            wasShown = self != nullptr && self->isVisible() && self->windowHandle()->isVisible();
            EXPECT_FALSE(store::platform::fileExists(dir.file(applicants::kTableFile)));
            applicants::openOrSeed(t, dir.file(applicants::kTableFile));
        });
        self = &window;
        EXPECT_EQ(opened, 0) << "nothing is opened before the window is shown";
        EXPECT_FALSE(store::platform::fileExists(dir.file(applicants::kTableFile)));
        window.show();
        EXPECT_EQ(opened, 1) << "opened by show(), before any event is processed";
        EXPECT_TRUE(controlsExisted) << "the last control exists before the table is opened";
        EXPECT_TRUE(wasShown) << "the window has been handed to the display before the table is opened";
        EXPECT_TRUE(table.isOpen());
        EXPECT_EQ(table.recordCount(), 41);
        QApplication::processEvents();
        window.hide();
        window.show();
        QApplication::processEvents();
        EXPECT_EQ(opened, 1) << "showing the window again opens nothing again";
        EXPECT_TRUE(table.isOpen());
    }
    EXPECT_FALSE(table.isOpen()) << "closed when the window goes away";
    EXPECT_EQ(dir.entries(), (std::set<std::string>{applicants::kTableFile}));
}

TEST(WindowOnFixtures, TwoEqualNumbersShowTheOneAppendedFirst) {
    TempDir dir;
    store::RecordStore table;
    std::vector<store::Record> rows{
        {gbk("甲"), std::string("110105199001011234"), 60.0, gbk("否"), gbk("无")},
        {gbk("乙"), std::string("110105199001011234"), 70.0, gbk("是"), gbk("无")},
    };
    ASSERT_EQ(store::publishNewTable(dir.file(applicants::kTableFile), applicants::applicantFields(), rows),
              store::NewTableResult::Published);
    QueryWindow window(table, openOrSeedIn(dir));
    window.show();
    auto* box = window.findChild<QLineEdit*>(u"编辑框1"_s);
    box->setText(u"110105199001011234"_s);
    QTest::mouseClick(window.findChild<QPushButton*>(u"按钮1"_s), Qt::LeftButton);
    EXPECT_EQ(window.findChild<QLineEdit*>(u"编辑框_姓名"_s)->text(), u"甲"_s);
    EXPECT_EQ(window.findChild<QLineEdit*>(u"编辑框_笔试成绩"_s)->text(), u"60"_s);
}

TEST(WindowOnFixtures, DamagedTableFileGivesAWorkingWindowThatFindsNothing) {
    TempDir dir;
    store::RecordStore table;
    writeBytes(dir.file(applicants::kTableFile), "SQLite format 3" + std::string(4000, '\x5A'));
    std::string before = readBytes(dir.file(applicants::kTableFile));
    {
        QueryWindow window(table, openOrSeedIn(dir));
        window.show();
        window.findChild<QLineEdit*>(u"编辑框1"_s)->setText(seedId(1));
        QTest::mouseClick(window.findChild<QPushButton*>(u"按钮1"_s), Qt::LeftButton);
        EXPECT_TRUE(window.findChild<QLineEdit*>(u"编辑框_姓名"_s)->text().isEmpty());
    }
    EXPECT_TRUE(readBytes(dir.file(applicants::kTableFile)) == before);
    EXPECT_EQ(dir.entries(), (std::set<std::string>{applicants::kTableFile}));
}

} // namespace

namespace {

struct HostileInput {
    const char* name;
    QString text;
    int row = 0; // the seed row it finds, 0 for none
};

class HostileInputTest : public WindowTest, public testing::WithParamInterface<HostileInput> {};

// Pasted into the query box and into every result box: nothing crashes or hangs, and the
// query matches nothing unless it is a stored number with blanks around it.
TEST_P(HostileInputTest, IsHandledAndMatchesNothing) {
    const QString& text = GetParam().text;
    query(seedId(3));
    ASSERT_EQ(shown(), shownFor(3));
    for (const char* name : kResultBoxes)
        child<QLineEdit>(name)->insert(text);
    EXPECT_TRUE(saveButton()->isEnabled());
    query(text);
    EXPECT_EQ(shown(), GetParam().row ? shownFor(GetParam().row) : kEmpty);
    EXPECT_FALSE(saveButton()->isEnabled());
}

QString repeated(const QString& unit, int bytes) {
    return unit.repeated(bytes / static_cast<int>(unit.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileInputTest,
    testing::Values(HostileInput{"megabyte_of_digits", repeated(u"1234567890"_s, 1 << 20)},
                    HostileInput{"megabyte_of_chinese", repeated(u"张三是否"_s, 1 << 20)},
                    HostileInput{"number_then_megabyte_of_blanks", seedId(3) + repeated(u" "_s, 1 << 20), 3},
                    HostileInput{"number_then_megabyte_of_digits", seedId(3) + repeated(u"0"_s, 1 << 20)},
                    HostileInput{"emoji", seedId(3).left(10) + u"\U0001F600\U0001F4A9"_s},
                    HostileInput{"lone_surrogates", seedId(3) + QChar(0xD800) + QChar(0xDFFF)},
                    HostileInput{"control_characters", u"\x01\x02\r\n\x1B[2J"_s + seedId(3)},
                    HostileInput{"right_to_left_marks", u"\u202E"_s + seedId(3) + u"\u200F"_s},
                    HostileInput{"nul_inside", seedId(3).left(9) + QChar(0) + seedId(3).mid(9)},
                    HostileInput{"nul_after", seedId(3) + QChar(0)},
                    HostileInput{"private_use", seedId(3) + QChar(0xE000)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowOnFixtures, StoredTextThatIsNotGbkShowsAsDamaged) {
    TempDir dir;
    store::RecordStore table;
    // 0xB0 0xFF: a lead byte without a valid trail, then a byte that is never GBK.
    std::vector<store::Record> rows{
        {std::string("\xB0\xFF"), std::string("1"), 1.0, gbk("是"), std::string("\xFF")}};
    ASSERT_EQ(store::publishNewTable(dir.file(applicants::kTableFile), applicants::applicantFields(), rows),
              store::NewTableResult::Published);
    QueryWindow window(table, openOrSeedIn(dir));
    window.show();
    window.findChild<QLineEdit*>(u"编辑框1"_s)->setText(u"1"_s);
    QTest::mouseClick(window.findChild<QPushButton*>(u"按钮1"_s), Qt::LeftButton);
    EXPECT_EQ(window.findChild<QLineEdit*>(u"编辑框_姓名"_s)->text(), u"\uFFFD\uFFFD"_s);
    EXPECT_EQ(window.findChild<QLineEdit*>(u"编辑框_其他事项"_s)->text(), u"\uFFFD"_s);
}

long residentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Many lookups and edits on one window. Resident memory is printed for the record, not
// asserted (AddressSanitizer's quarantine alone grows it); LeakSanitizer checks for leaks.
TEST_F(WindowTest, TenThousandLookupsAndEdits) {
    auto* findButton = child<QPushButton>("按钮1");
    auto* name = child<QLineEdit>("编辑框_姓名");
    long first = 0;
    for (int i = 0; i < 10000; ++i) {
        int row = i % 41 + 1;
        queryBox()->setText(i % 7 == 0 ? u"no such number"_s : seedId(row));
        QTest::mouseClick(findButton, Qt::LeftButton);
        name->insert(u"改"_s);
        if (i == 999)
            first = residentKib();
    }
    long last = residentKib();
    std::cout << "resident after 1,000 lookups: " << first << " KiB, after 10,000: " << last << " KiB\n";
    EXPECT_TRUE(saveButton()->isEnabled());
    query(seedId(41));
    EXPECT_EQ(shown(), shownFor(41)) << "still answering correctly";
}

} // namespace

namespace {

// A Chinese run on a machine without the locale would test Qt in Chinese on a C library in
// "C": the set-up generates the locale, and this says so when it did not.
TEST(WindowLocale, IsTheOneTheTestsAreRegisteredFor) {
    const char* lang = std::getenv("LANG");
    ASSERT_NE(lang, nullptr);
    EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), lang)
        << "missing locale: run tools/setup-debian --test";
    EXPECT_EQ(QLocale::system().name(), QString::fromUtf8(lang).section(u'.', 0, 0));
}

struct FontCase {
    const char* name;
    QStringList preferred;
    QString LocaleExpectation::*family; // nullptr: any family that covers Simplified Chinese
};

class FontChoiceTest : public testing::TestWithParam<FontCase> {};

TEST_P(FontChoiceTest, TakesTheFirstPreferredFamilyThatCoversChinese) {
    std::optional<QString> family = findCjkFamily(GetParam().preferred);
    ASSERT_TRUE(family.has_value());
    if (GetParam().family != nullptr) {
        EXPECT_EQ(*family, expected().*GetParam().family);
    }
    EXPECT_TRUE(QFontDatabase::writingSystems(*family).contains(QFontDatabase::SimplifiedChinese))
        << family->toStdString();
    EXPECT_EQ(QFontInfo(QFont(*family)).family(), *family) << "a name Qt resolves to itself";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FontChoiceTest,
    testing::Values(
        FontCase{"the_program_s_own_list", preferredCjkFamilies(), &LocaleExpectation::microHei},
        FontCase{"first_listed_wins",
                 {u"WenQuanYi Micro Hei Mono"_s, u"WenQuanYi Micro Hei"_s},
                 &LocaleExpectation::microHeiMono},
        FontCase{"family_without_chinese_passed_over",
                 {u"DejaVu Sans"_s, u"WenQuanYi Micro Hei"_s},
                 &LocaleExpectation::microHei},
        FontCase{
            "matched_by_its_traditional_chinese_name", {u"文泉驛微米黑"_s}, &LocaleExpectation::microHei},
        FontCase{"matched_by_its_simplified_chinese_name", {u"文泉驿微米黑"_s}, &LocaleExpectation::microHei},
        FontCase{"none_listed_installed_takes_any_that_covers", {u"No Such Family"_s}, nullptr},
        FontCase{"empty_list_takes_any_that_covers", {}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowFont, ChosenSilentlyWhenAChineseFontIsInstalled) {
    TempDir dir;
    store::RecordStore table;
    testing::internal::CaptureStderr();
    {
        QueryWindow window(table, openOrSeedIn(dir));
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(QFontInfo(window.font()).family(), *findCjkFamily());
    }
    // Qt's offscreen platform says what it cannot do for a fixed size; only our warning counts.
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("no CJK font"), std::string::npos) << said;
}

// The icon files as the package installs them: icons/hicolor/<size>/apps/<entry>.png.
void installIcons(const TempDir& dir) {
    for (int size : {48, 64, 128, 256}) {
        QString from =
            u"%1/icons/%2x%2/applicant-lookup.png"_s.arg(QStringLiteral(APPLICANT_DATA_DIR)).arg(size);
        QString folder = QString::fromStdString(dir.path()) + u"/icons/hicolor/%1x%1/apps"_s.arg(size);
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QFile::copy(from, folder + u"/"_s + kDesktopEntryName + u".png"_s)) << from.toStdString();
    }
}

TEST(DesktopIdentity, IconFromTheInstalledFilesWhenTheThemeHasNone) {
    TempDir dir;
    installIcons(dir);
    QIcon icon = applicationIcon(QString::fromStdString(dir.path()));
    EXPECT_EQ(icon.availableSizes(),
              (QList<QSize>{QSize(48, 48), QSize(64, 64), QSize(128, 128), QSize(256, 256)}));
    EXPECT_FALSE(icon.pixmap(48).isNull());
}

TEST(DesktopIdentity, NoIconAnywhereGivesANullIcon) {
    TempDir dir;
    EXPECT_TRUE(applicationIcon(QString::fromStdString(dir.path())).isNull());
}

QString desktopEntryValue(const QString& key) {
    QFile entry(QStringLiteral(APPLICANT_DATA_DIR) + u"/"_s + kDesktopEntryName + u".desktop"_s);
    if (!entry.open(QIODevice::ReadOnly))
        return u"<no desktop entry>"_s;
    for (const QString& line : QString::fromUtf8(entry.readAll()).split(u'\n'))
        if (line.startsWith(key + u"="_s))
            return line.mid(key.size() + 1);
    return u"<no "_s + key + u">"_s;
}

// A task bar finds the entry by the desktop file name and the icon by the entry's Icon key.
TEST(DesktopIdentity, NamesMatchTheInstalledDesktopEntry) {
    EXPECT_EQ(QGuiApplication::desktopFileName(), kDesktopEntryName);
    EXPECT_EQ(desktopEntryValue(u"Icon"_s), kDesktopEntryName);
    EXPECT_EQ(desktopEntryValue(u"Name[zh_CN]"_s), QGuiApplication::applicationDisplayName());
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), u"笔试成绩查询"_s);
}

} // namespace
