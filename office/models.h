#pragma once
// The two tables of the window as models a view reads on demand: the problems found, filtered
// by kind, and the checked rows as they would be published. A million rows are a vector of
// values and a view that asks for the few it shows, never a widget per cell.

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "intake/intake.h"

/// The word for a problem's kind: 错误, 提醒, 已修正.
QString kindWord(intake::Severity s);

/// What both problem models give beside the text: the kind (an intake::Severity) for the
/// filter, and the problem's row in ProblemModel (of a group, its first problem's).
enum ProblemRole { SeverityRole = Qt::UserRole + 1, ProblemRowRole };

class ProblemModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Kind, Place, Field, Value, Message, Columns };
    using QAbstractTableModel::QAbstractTableModel;

    void clear();
    void add(std::vector<intake::Problem> more);
    const intake::Problem& at(int row) const { return problems_[static_cast<std::size_t>(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

private:
    std::vector<intake::Problem> problems_;
};

/// The problems of one kind together: a row per kind with its count (errors first, then
/// warnings, then repairs, each in the order first met), the problems of the kind beneath it.
/// Problems are of one kind when their severity, rule and field agree and their messages do
/// but for the value, the texts quoted and the numbers in them ("第 7 行" and "第 9 行"). It follows the
/// ProblemModel it is made on as rows are added.
class GroupedProblems : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit GroupedProblems(const ProblemModel& problems, QObject* parent = nullptr);

    /// The problems of the kind at top-level `row`.
    long count(int row) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

private:
    struct Group {
        intake::Severity severity;
        std::size_t place;        // among the kinds of its severity
        std::vector<int> members; // rows of the ProblemModel
    };
    void reset();
    void take(int first, int last);
    int rowOf(std::size_t id) const;
    std::size_t idAt(int row) const;
    QVariant groupData(const Group& g, int column, int role) const;

    const ProblemModel& problems_;
    std::vector<Group> groups_;                          // by id, in the order made
    std::array<std::vector<std::size_t>, 3> bySeverity_; // ids shown, by severity
    std::unordered_map<std::string, std::size_t> byKind_;
};

/// Shows the problems of the kinds ticked.
class KindFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void show(intake::Severity s, bool shown);

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

private:
    bool shown_[3] = {true, true, true};
};

class RowModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void set(intake::PreviewRows rows);
    /// The model row showing the roster's line or sheet row `number`, or -1.
    int find(long number) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

private:
    intake::PreviewRows rows_;
};
