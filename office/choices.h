#pragma once
// The clerk's choices for a roster the intake cannot read alone: the column of each field its
// header does not name, chosen from the header's own cells, and what each flag word other than
// 是 and 否 means. Each choice asks for the roster to be checked again; the choices are kept
// (QSettings, under a hash of the header's cells) for the next roster with the same header.

#include <QGroupBox>
#include <map>
#include <string>
#include <vector>

#include "intake/intake.h"

class QFormLayout;

class ChoicesPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit ChoicesPanel(QWidget* parent = nullptr);

    /// A roster opened: nothing chosen, and its header's choices may be recalled once.
    void forget();
    /// Rows for what the check `r` found, each with what was chosen for it; hidden when none.
    void showFor(const intake::Result& r);
    /// Once per roster opened: the choices kept for the header of `r`; false when there are none.
    bool recall(const intake::Result& r);
    /// The choices as the intake takes them (--column, --flag-words).
    void applyTo(intake::ImportOptions& o) const;
    /// "\nas chosen: …" for the summary of `r`; empty when nothing was chosen.
    std::string said(const intake::Result& r) const;

signals:
    /// A choice was made: the roster is to be checked again.
    void changed();

private:
    void addColumn(const std::string& field);
    void addFlagWord(const std::string& word, long count);
    void choiceMade();
    void remember() const;

    QFormLayout* form_;
    std::vector<std::string> cells_; // the header's cells shown, UTF-8
    // field -> header cell; flag word -> 是 or 否; UTF-8
    std::map<std::string, std::string> columns_, flags_;
    bool recalled_ = false;
};
