#pragma once
// The window's font: a CJK family, at the largest pixel size at which every caption fits.

#include <QFont>
#include <QString>
#include <QStringList>
#include <optional>

class QLineEdit;
class QWidget;

/// Families known to show the window's captions well, best first, by their English names.
QStringList preferredCjkFamilies();

/// The first family of `preferred` that is installed and covers Simplified Chinese, else any
/// installed family that covers it; none when no installed family does. A family is matched
/// by any of its names (Qt lists it by its name in the user's language, 文泉驿微米黑 for
/// WenQuanYi Micro Hei under zh_CN) and judged by the scripts it covers, not by its name.
/// The result is the name Qt itself uses for the family. A family is tried in `probe`'s size
/// and style, which stay loaded: the font the caller will measure or draw with.
std::optional<QString> findCjkFamily(const QStringList& preferred = preferredCjkFamilies(),
                                     const QFont& probe = QFont());

/// True when every label's, button's and group box's caption below `root` fits its
/// rectangle in `font`.
bool captionsFit(const QWidget& root, const QFont& font);

/// A CJK font for `root` at the largest size from 12 px down at which every caption fits.
/// Without a CJK family, the default family, and a warning on stderr.
QFont chooseWindowFont(const QWidget& root);

/// `font` at the largest size, from its own down, at which `sample` shows whole in `box`
/// without scrolling, so that an identity number can be read in full.
QFont chooseBoxFont(const QLineEdit& box, QFont font, const QString& sample);
