#include "app/window_font.h"

#include <cstdio>

#include <QAbstractButton>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

constexpr int kLargestPixelSize = 12;
constexpr int kSmallestPixelSize = 8;

// Qt's text rectangle inside a push button: the style's bevel margin on each side.
int buttonTextWidth(const QAbstractButton& b) {
    int margin = b.style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &b);
    return b.width() - 2 * margin;
}

// What QLineEdit leaves for text: its frame, a fixed 2 px margin each side, the cursor.
int lineEditTextWidth(const QLineEdit& box) {
    constexpr int kLineEditMargin = 2;
    int frame = box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &box);
    return box.width() - 2 * frame - 2 * kLineEditMargin - 1;
}

bool fits(const QFontMetrics& m, const QString& caption, int width, int height) {
    return m.horizontalAdvance(caption) <= width && m.height() <= height;
}

bool coversSimplifiedChinese(const QString& family) {
    return QFontDatabase::writingSystems(family).contains(QFontDatabase::SimplifiedChinese);
}

// hasFamily knows every name fontconfig gives a family; the font actually matched tells the
// one name Qt lists it by. Matching loads the family at the probe's size, so a probe of the
// size the caller measures next leaves it a font already loaded rather than one more.
std::optional<QString> installedName(const QString& family, QFont probe) {
    // A family listed by this very name needs no asking fontconfig for its other names.
    if (!QFontDatabase::families().contains(family, Qt::CaseInsensitive) && !QFontDatabase::hasFamily(family))
        return std::nullopt;
    probe.setFamily(family);
    return QFontInfo(probe).family();
}

} // namespace

QStringList preferredCjkFamilies() {
    return {u"WenQuanYi Micro Hei"_s, u"Noto Sans CJK SC"_s,    u"Source Han Sans SC"_s,
            u"WenQuanYi Zen Hei"_s,   u"Droid Sans Fallback"_s, u"AR PL UMing CN"_s};
}

std::optional<QString> findCjkFamily(const QStringList& preferred, const QFont& probe) {
    // Listing the families first fills Qt's font database, and with it the other names of
    // each family, which hasFamily would not look up otherwise.
    const QStringList covering = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    for (const QString& family : preferred)
        if (auto name = installedName(family, probe); name && coversSimplifiedChinese(*name))
            return name;
    if (covering.isEmpty())
        return std::nullopt;
    return covering.front();
}

bool captionsFit(const QWidget& root, const QFont& font) {
    QFontMetrics m(font);
    for (const auto* label : root.findChildren<QLabel*>())
        if (!fits(m, label->text(), label->width(), label->height()))
            return false;
    for (const auto* button : root.findChildren<QAbstractButton*>())
        if (!fits(m, button->text(), buttonTextWidth(*button), button->height()))
            return false;
    for (const auto* group : root.findChildren<QGroupBox*>())
        if (!fits(m, group->title(), group->width(), group->height()))
            return false;
    return true;
}

QFont chooseWindowFont(const QWidget& root) {
    QFont font = root.font();
    font.setPixelSize(kLargestPixelSize);
    if (auto family = findCjkFamily(preferredCjkFamilies(), font))
        font.setFamily(*family);
    else
        std::fputs("applicant-lookup: no CJK font is installed; Chinese text may not show.\n", stderr);
    for (int px = kLargestPixelSize; px >= kSmallestPixelSize; --px) {
        font.setPixelSize(px);
        if (captionsFit(root, font))
            break;
    }
    return font;
}

QFont chooseBoxFont(const QLineEdit& box, QFont font, const QString& sample) {
    for (int px = font.pixelSize(); px > kSmallestPixelSize; --px) {
        font.setPixelSize(px);
        if (QFontMetrics(font).horizontalAdvance(sample) <= lineEditTextWidth(box))
            break;
    }
    return font;
}
