/*
 * Turns the clerk's picks in combo boxes into two maps, and those maps into import options, stored
 * settings and a summary text. showFor() rebuilds the rows from a check's result and the maps; a
 * pick runs choiceMade(), which refills both maps from the boxes, stores them under the header's
 * key and emits changed(). recall() fills the maps from the settings, so showFor() has to follow
 * it for the boxes to show them. Index 0 of a box stands for no choice and stays out of the maps.
 */
#include "office/choices.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QFormLayout>
#include <QLabel>
#include <QSettings>
#include <algorithm>

#include "applicants/applicant.h"
#include "i18n/i18n.h"

using roster::_;
using roster::fill;

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// The header's cells, hashed: rosters with the same header share the clerk's choices.
QString keyOf(const std::vector<std::string>& cells) {
    // An empty key tells remember() and recall() to leave the settings alone.
    if (cells.empty())
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const auto& cell : cells) {
        hash.addData(QByteArrayView(cell.data(), static_cast<qsizetype>(cell.size())));
        // Ends each cell, so that the headers "ab","c" and "a","bc" get different keys.
        hash.addData(QByteArrayView("\x1f", 1));
    }
    return QStringLiteral("choices/") + QString::fromLatin1(hash.result().toHex());
}

// Choices kept as "LEFT=RIGHT", read into `into` by `key` (left or right) and value.
void readKept(const QStringList& kept, std::map<std::string, std::string>& into, bool keyOnLeft) {
    for (const QString& choice : kept) {
        // Splits at the first "=", so the right side may hold more of them: "是=a=b" gives "是" and
        // "a=b". An entry with no "=" or nothing before it is skipped.
        qsizetype eq = choice.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        std::string left = choice.left(eq).toStdString(), right = choice.mid(eq + 1).toStdString();
        into[keyOnLeft ? left : right] = keyOnLeft ? right : left;
    }
}

// The property carries the field or word back to choiceMade(). The box has no parent until
// addRow() puts it into the form.
QComboBox* choiceBox(const std::string& accessible, const char* property, const std::string& value) {
    auto* box = new QComboBox;
    box->setAccessibleName(qs(accessible));
    box->setProperty(property, qs(value));
    return box;
}

} // namespace

ChoicesPanel::ChoicesPanel(QWidget* parent)
    : QGroupBox(QString::fromUtf8(_("Columns and words")), parent), form_(new QFormLayout(this)) {
    setAccessibleName(title());
    hide();
}

void ChoicesPanel::forget() {
    columns_.clear();
    flags_.clear();
    recalled_ = false;
}

// A row for each field the header lacks or whose column was chosen, and for each flag word
// other than 是 and 否 met or mapped.
void ChoicesPanel::showFor(const intake::Result& r) {
    // removeRow() also deletes the row's label and box, so choiceMade() finds only the boxes of
    // the current rows.
    while (form_->rowCount() > 0)
        form_->removeRow(0);
    cells_ = r.header.cells;
    const auto& missing = r.header.missing;
    for (const auto& f : applicants::kFields)
        if (std::string field(f.name);
            columns_.contains(field) || std::find(missing.begin(), missing.end(), field) != missing.end())
            addColumn(field);
    std::map<std::string, long> words;
    // Mapped words start at 0 and take the count of this check if it met them; a word mapped
    // earlier but absent from this roster keeps its row, with 0 rows.
    for (const auto& [word, flag] : flags_)
        words[word] = 0;
    for (const auto& w : r.flagWords)
        if (!w.word.empty())
            words[w.word] = w.count;
    for (const auto& [word, count] : words)
        addFlagWord(word, count);
    setVisible(form_->rowCount() > 0 && !cells_.empty());
}

void ChoicesPanel::addColumn(const std::string& field) {
    QComboBox* box = choiceBox(fill(_("Column of {field}"), {{"field", field}}), "field", field);
    box->addItem(QString::fromUtf8(_("(none chosen)")));
    // Equal cells are offered once, since a choice is kept by its text and not by its position.
    for (const auto& cell : cells_)
        if (!cell.empty() && box->findText(qs(cell)) < 0)
            box->addItem(qs(cell));
    // findText() gives -1 when this header lacks the chosen cell; max() turns that into entry 0.
    if (auto chosen = columns_.find(field); chosen != columns_.end())
        box->setCurrentIndex(std::max(0, box->findText(qs(chosen->second))));
    // Connected only after the box is filled and set; earlier, those steps would run choiceMade()
    // on a half-built form and overwrite the kept choices.
    connect(box, &QComboBox::currentIndexChanged, this, &ChoicesPanel::choiceMade);
    auto* label = new QLabel(qs(fill(_("{field} is in column:"), {{"field", field}})));
    label->setBuddy(box);
    form_->addRow(label, box);
}

void ChoicesPanel::addFlagWord(const std::string& word, long count) {
    QComboBox* box = choiceBox(fill(_("Flag word {word}"), {{"word", word}}), "word", word);
    box->addItem(QString::fromUtf8(_("(neither: an error)")));
    box->addItem(QStringLiteral("是"));
    box->addItem(QStringLiteral("否"));
    if (auto chosen = flags_.find(word); chosen != flags_.end())
        box->setCurrentIndex(std::max(0, box->findText(qs(chosen->second))));
    connect(box, &QComboBox::currentIndexChanged, this, &ChoicesPanel::choiceMade);
    auto* label =
        new QLabel(qs(fill(roster::n_("\"{word}\" ({count} row) means:", "\"{word}\" ({count} rows) means:",
                                      static_cast<unsigned long>(count)),
                           {{"word", word}, {"count", std::to_string(count)}})));
    label->setBuddy(box);
    form_->addRow(label, box);
}

// Every choice shown is read again, kept for the header, and the roster checked with them.
void ChoicesPanel::choiceMade() {
    // Both maps are rebuilt from nothing, so a box set back to its first entry drops its choice.
    columns_.clear();
    flags_.clear();
    for (QComboBox* box : findChildren<QComboBox*>()) {
        if (box->currentIndex() <= 0)
            continue;
        std::string chosen = box->currentText().toStdString();
        if (QString field = box->property("field").toString(); !field.isEmpty())
            columns_[field.toStdString()] = chosen;
        else
            flags_[box->property("word").toString().toStdString()] = chosen;
    }
    remember();
    emit changed();
}

void ChoicesPanel::remember() const {
    QString key = keyOf(cells_);
    if (key.isEmpty())
        return;
    QSettings settings;
    // Removing the key takes the "/columns" and "/flags" below it along, so a cleared choice is
    // not recalled later.
    if (columns_.empty() && flags_.empty()) {
        settings.remove(key);
        return;
    }
    intake::ImportOptions o;
    applyTo(o);
    QStringList columns, flags;
    for (const auto& c : o.columns)
        columns << qs(c);
    for (const auto& f : o.flagWords)
        flags << qs(f);
    settings.setValue(key + QStringLiteral("/columns"), columns);
    settings.setValue(key + QStringLiteral("/flags"), flags);
}

bool ChoicesPanel::recall(const intake::Result& r) {
    // Choices already in the maps win over kept ones, and a second check of the same roster does
    // not read the settings again.
    if (recalled_ || !columns_.empty() || !flags_.empty())
        return false;
    recalled_ = true;
    QString key = keyOf(r.header.cells);
    if (key.isEmpty())
        return false;
    QSettings settings;
    // Columns are kept as field=header and flags as flag=word; the maps are keyed by field and by
    // word, hence the left side here and the right side below.
    readKept(settings.value(key + QStringLiteral("/columns")).toStringList(), columns_, true);
    readKept(settings.value(key + QStringLiteral("/flags")).toStringList(), flags_, false);
    return !columns_.empty() || !flags_.empty();
}

// Replaces both lists in `o`. The flag goes first, as in "是=Y", the order readKept() relies on.
void ChoicesPanel::applyTo(intake::ImportOptions& o) const {
    o.columns.clear();
    for (const auto& [field, header] : columns_)
        o.columns.push_back(field + "=" + header);
    o.flagWords.clear();
    for (const auto& [word, flag] : flags_)
        o.flagWords.push_back(flag + "=" + word);
}

// Columns come from the choices, flag words from what the check reports with a flag, so their
// counts are those of `r`.
std::string ChoicesPanel::said(const intake::Result& r) const {
    std::string list;
    auto add = [&](const std::string& one) { list += (list.empty() ? "" : _(", ")) + one; };
    for (const auto& [field, header] : columns_)
        add(fill(_("column \"{header}\" read as {field}"), {{"header", header}, {"field", field}}));
    for (const auto& w : r.flagWords)
        if (!w.flag.empty())
            add(fill(roster::n_("\"{word}\" read as {flag} ({count} row)",
                                "\"{word}\" read as {flag} ({count} rows)",
                                static_cast<unsigned long>(w.count)),
                     {{"word", w.word}, {"flag", w.flag}, {"count", std::to_string(w.count)}}));
    return list.empty() ? list : "\n" + fill(_("as chosen: {list}"), {{"list", list}});
}
