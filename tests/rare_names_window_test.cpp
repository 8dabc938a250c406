// Names with characters GBK does not hold in the window on real widgets: shown when the table
// is marked as holding GB 18030 texts, decoded exactly as always (GBK, damage as U+FFFD) when it
// is not, and drawn with glyphs rather than empty boxes where a covering font is installed.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <sqlite3.h>

#include "app/query_window.h"
#include "applicants/applicant.h"
#include "applicants/applicant_table.h"
#include "store/new_table.h"
#include "tests/support/test_support.h"
#include "text/gb18030.h"

void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using namespace testing_support;
using namespace Qt::StringLiterals;

namespace {

std::string tableText(const char* utf8) {
    auto bytes = text::utf8ToGb18030(utf8);
    if (!bytes)
        throw std::runtime_error(std::string("no form: ") + utf8);
    return *bytes;
}

struct Shown {
    const char* id;
    QString name, remark;
};

class RareNamesWindow : public testing::Test {
protected:
    void SetUp() override {
        std::vector<store::Record> rows{
            {tableText("刘䶮"), std::string("110105199001011232"), 78.0, tableText("是"), tableText("无")},
            {tableText("\U0002020C明"), std::string("440301198512304560"), 81.5, tableText("否"),
             std::string()},
            {tableText("欧阳\U0002020C䶮"), std::string("310104197911110020"), 0.0, tableText("否"),
             tableText("缺考，\U0002020C€")},
            {tableText("张晓明"), std::string("610113199411035753"), 79.0, tableText("是"), tableText("无")},
        };
        // Widened to fit, as an import does: 欧阳𠈌䶮 takes ten bytes.
        store::NewTable table(path(), applicants::applicantFields(), store::Widths::FitData);
        for (auto& r : rows)
            ASSERT_TRUE(table.append(std::move(r))) << table.error();
        ASSERT_EQ(table.publish(), store::NewTableResult::Published) << table.error();
    }

    std::string path() const { return dir_.file(applicants::kTableFile); }

    // The name and remark the window shows for `id`, looked up as a person does.
    std::pair<QString, QString> lookUp(const QString& id) {
        QueryWindow window(table_, [this](store::RecordStore& t) { applicants::openOrSeed(t, path()); });
        window.show();
        window.findChild<QLineEdit*>(u"编辑框1"_s)->setText(id);
        QTest::mouseClick(window.findChild<QPushButton*>(u"按钮1"_s), Qt::LeftButton);
        return {window.findChild<QLineEdit*>(u"编辑框_姓名"_s)->text(),
                window.findChild<QLineEdit*>(u"编辑框_其他事项"_s)->text()};
    }

    TempDir dir_;
    store::RecordStore table_;
};

TEST_F(RareNamesWindow, MarkedTableShowsEveryName) {
    const Shown cases[] = {
        {"110105199001011232", u"刘䶮"_s, u"无"_s},
        {"440301198512304560", QString::fromUtf8("\U0002020C明"), u""_s},
        {"310104197911110020", QString::fromUtf8("欧阳\U0002020C䶮"), QString::fromUtf8("缺考，\U0002020C€")},
        {"610113199411035753", u"张晓明"_s, u"无"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookUp(QString::fromLatin1(c.id)), std::make_pair(c.name, c.remark)) << c.id;
}

// The same bytes in a table without the mark (as a build from before the mark could have been
// given them): read as GBK, as ever, where FE 9F and the four-byte codes are damage.
TEST_F(RareNamesWindow, UnmarkedTableIsDecodedAsGbk) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(lookUp(u"110105199001011232"_s).first, u"刘\uFFFD"_s);
    EXPECT_EQ(lookUp(u"610113199411035753"_s).first, u"张晓明"_s);
    EXPECT_FALSE(lookUp(u"440301198512304560"_s).first.contains(QString::fromUtf8("\U0002020C")));
}

// A character without a glyph in any installed font is drawn as the same empty box as every
// other such character; two rare characters drawn alike, or not at all, would be that box.
QImage drawn(const QString& s, const QFont& font) {
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(image.rect(), Qt::AlignCenter, s);
    return image;
}

TEST_F(RareNamesWindow, RareCharactersAreDrawnWithTheirOwnGlyphs) {
    QueryWindow window(table_, [this](store::RecordStore& t) { applicants::openOrSeed(t, path()); });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << "its fonts are chosen once it is on the screen";
    QFont font = window.findChild<QLineEdit*>(u"编辑框_姓名"_s)->font();
    QImage extensionA = drawn(u"䶮"_s, font), extensionB = drawn(QString::fromUtf8("\U0002020C"), font),
           otherB = drawn(QString::fromUtf8("\U00020087"), font), blank = drawn(u" "_s, font);
    EXPECT_NE(extensionA, blank);
    EXPECT_NE(extensionB, blank);
    EXPECT_NE(extensionA, extensionB);
    EXPECT_NE(extensionB, otherB)
        << "Extension B is drawn as empty boxes: is fonts-babelstone-han installed?";
}

} // namespace
