#pragma once
// The window's font: a CJK family, at the largest pixel size at which every caption fits.

#include <QFont>
#include <QString>
#include <optional>

class QLineEdit;
class QWidget;

/// The first installed family of a known list that shows Simplified Chinese.
std::optional<QString> findCjkFamily();

/// True when every label's, button's and group box's caption below `root` fits its
/// rectangle in `font`.
bool captionsFit(const QWidget& root, const QFont& font);

/// A CJK font for `root` at the largest size from 12 px down at which every caption fits.
/// Without a CJK family, the default family, and a warning on stderr.
QFont chooseWindowFont(const QWidget& root);

/// `font` at the largest size, from its own down, at which `sample` shows whole in `box`
/// without scrolling, so that an identity number can be read in full.
QFont chooseBoxFont(const QLineEdit& box, QFont font, const QString& sample);
