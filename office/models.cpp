#include "office/models.h"

#include <algorithm>

#include "applicants/applicant.h"
#include "i18n/i18n.h"

using roster::_;

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// The end of a quoted text that starts at `at` ("…" or “…”), or npos when none does.
std::size_t quoteEnd(const std::string& m, std::size_t at) {
    static const std::string open = "\u201c", close = "\u201d";
    if (m[at] == '"') {
        std::size_t end = m.find('"', at + 1);
        return end == std::string::npos ? end : end + 1;
    }
    if (m.compare(at, open.size(), open) != 0)
        return std::string::npos;
    std::size_t end = m.find(close, at + open.size());
    return end == std::string::npos ? end : end + close.size();
}

// What tells one kind of problem from another: its severity, rule and field, and its message
// with what differs from row to row left out: the value, quoted texts (a repair's message quotes
// the value it repaired), and numbers.
std::string kindOf(const intake::Problem& p) {
    std::string key(1, static_cast<char>('0' + static_cast<int>(p.severity)));
    key.push_back(static_cast<char>('0' + static_cast<int>(p.rule)));
    key.append(p.field).push_back('\x1f');
    // The rows of a number on several rows say nothing of its kind.
    if (p.rule == intake::Rule::Repeat)
        return key;
    const std::string& m = p.message;
    for (std::size_t i = 0; i < m.size();) {
        if (std::size_t end = quoteEnd(m, i); end != std::string::npos) {
            key.push_back('\x1e');
            i = end;
        } else if (!p.value.empty() && m.compare(i, p.value.size(), p.value) == 0) {
            key.push_back('\x1e');
            i += p.value.size();
        } else if (m[i] >= '0' && m[i] <= '9') {
            if (key.back() != '#')
                key.push_back('#');
            ++i;
        } else {
            key.push_back(m[i++]);
        }
    }
    return key;
}

} // namespace

QString kindWord(intake::Severity s) {
    switch (s) {
    case intake::Severity::Error:
        return qs(_("Error"));
    case intake::Severity::Warning:
        return qs(_("Warning"));
    case intake::Severity::Repaired:
        break;
    }
    return qs(_("Repaired"));
}

void ProblemModel::clear() {
    beginResetModel();
    problems_.clear();
    endResetModel();
}

void ProblemModel::add(std::vector<intake::Problem> more) {
    if (more.empty())
        return;
    int row = static_cast<int>(problems_.size());
    beginInsertRows({}, row, row + static_cast<int>(more.size()) - 1);
    problems_.insert(problems_.end(), std::make_move_iterator(more.begin()),
                     std::make_move_iterator(more.end()));
    endInsertRows();
}

int ProblemModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(problems_.size());
}

int ProblemModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Columns;
}

QVariant ProblemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const intake::Problem& p = at(index.row());
    auto cell = [&](int column) {
        switch (column) {
        case Kind:
            return kindWord(p.severity);
        case Place:
            return qs(p.place);
        case Field:
            return qs(p.field);
        case Value:
            return qs(p.value);
        default:
            return qs(p.message);
        }
    };
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return cell(index.column());
    if (role == SeverityRole)
        return static_cast<int>(p.severity);
    if (role == ProblemRowRole)
        return index.row();
    // A screen reader reads the whole problem on any of its cells.
    if (role == Qt::AccessibleTextRole)
        return QStringList{cell(Kind), cell(Place), cell(Field), cell(Value), cell(Message)}.join(
            QStringLiteral(", "));
    return {};
}

QVariant ProblemModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, o, role);
    const char* titles[] = {_("Kind"), _("Place"), _("Field"), _("Value"), _("What to do")};
    return qs(titles[section]);
}

void KindFilter::show(intake::Severity s, bool shown) {
    shown_[static_cast<int>(s)] = shown;
    invalidateFilter();
}

bool KindFilter::filterAcceptsRow(int row, const QModelIndex& parent) const {
    int severity = sourceModel()->index(row, 0, parent).data(SeverityRole).toInt();
    return severity >= 0 && severity < 3 && shown_[severity];
}

GroupedProblems::GroupedProblems(const ProblemModel& problems, QObject* parent)
    : QAbstractItemModel(parent), problems_(problems) {
    connect(&problems, &QAbstractItemModel::modelReset, this, &GroupedProblems::reset);
    connect(&problems, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { take(first, last); });
    take(0, problems.rowCount() - 1);
}

void GroupedProblems::reset() {
    beginResetModel();
    groups_.clear();
    for (auto& ids : bySeverity_)
        ids.clear();
    byKind_.clear();
    endResetModel();
}

// The kinds are shown by severity, each severity's in the order made: a kind's row is the count
// of kinds of the severities before it plus its place among its own.
int GroupedProblems::rowOf(std::size_t id) const {
    std::size_t row = groups_[id].place;
    for (std::size_t s = 0; s < static_cast<std::size_t>(groups_[id].severity); ++s)
        row += bySeverity_[s].size();
    return static_cast<int>(row);
}

std::size_t GroupedProblems::idAt(int row) const {
    auto r = static_cast<std::size_t>(row);
    for (const auto& ids : bySeverity_) {
        if (r < ids.size())
            return ids[r];
        r -= ids.size();
    }
    return 0;
}

// New problems go under their kinds, a kind met for the first time after the others of its
// severity: one signal for each kind that grows and one for each kind that is new.
void GroupedProblems::take(int first, int last) {
    const std::size_t known = groups_.size();
    std::unordered_map<std::size_t, std::vector<int>> grown;
    for (int row = first; row <= last; ++row) {
        const intake::Problem& p = problems_.at(row);
        auto [at, isNew] = byKind_.try_emplace(kindOf(p), groups_.size());
        if (isNew)
            groups_.push_back({p.severity, 0, {}});
        // A kind made in this call is shown with its problems at once.
        (at->second >= known ? groups_[at->second].members : grown[at->second]).push_back(row);
    }
    for (auto& [id, rows] : grown) {
        auto& members = groups_[id].members;
        int size = static_cast<int>(members.size());
        beginInsertRows(index(rowOf(id), 0), size, size + static_cast<int>(rows.size()) - 1);
        members.insert(members.end(), rows.begin(), rows.end());
        endInsertRows();
    }
    for (std::size_t id = known; id < groups_.size(); ++id) {
        auto& ids = bySeverity_[static_cast<std::size_t>(groups_[id].severity)];
        groups_[id].place = ids.size();
        int row = rowOf(id);
        beginInsertRows({}, row, row);
        ids.push_back(id);
        endInsertRows();
    }
}

long GroupedProblems::count(int row) const {
    return static_cast<long>(groups_[idAt(row)].members.size());
}

// A kind's row has the id 0; a problem's row the id of its kind plus one.
QModelIndex GroupedProblems::index(int row, int column, const QModelIndex& parent) const {
    if (!hasIndex(row, column, parent))
        return {};
    if (!parent.isValid())
        return createIndex(row, column, quintptr(0));
    return createIndex(row, column, quintptr(idAt(parent.row()) + 1));
}

QModelIndex GroupedProblems::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0)
        return {};
    return createIndex(rowOf(static_cast<std::size_t>(child.internalId() - 1)), 0, quintptr(0));
}

int GroupedProblems::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return static_cast<int>(bySeverity_[0].size() + bySeverity_[1].size() + bySeverity_[2].size());
    if (parent.internalId() != 0 || parent.column() != 0)
        return 0;
    return static_cast<int>(count(parent.row()));
}

int GroupedProblems::columnCount(const QModelIndex&) const {
    return ProblemModel::Columns;
}

QVariant GroupedProblems::groupData(const Group& g, int column, int role) const {
    const QModelIndex first = problems_.index(g.members.front(), column);
    if (role == ProblemRowRole)
        return g.members.front();
    if (role == SeverityRole || g.members.size() == 1)
        return problems_.data(first, role);
    auto n = static_cast<unsigned long>(g.members.size());
    QString places =
        qs(roster::fill(roster::n_("{count} place", "{count} places", n), {{"count", std::to_string(n)}}));
    if (role == Qt::AccessibleTextRole)
        return QStringList{
            kindWord(g.severity), places,
            problems_.data(first.siblingAtColumn(ProblemModel::Field), Qt::DisplayRole).toString(),
            problems_.data(first.siblingAtColumn(ProblemModel::Message), Qt::DisplayRole).toString()}
            .join(QStringLiteral(", "));
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    // The kind's row: its count where a place would stand, the first problem's words for the rest.
    if (column == ProblemModel::Place)
        return places;
    if (column == ProblemModel::Value)
        return {};
    return problems_.data(first, role);
}

QVariant GroupedProblems::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    if (index.internalId() == 0)
        return groupData(groups_[idAt(index.row())], index.column(), role);
    const Group& g = groups_[index.internalId() - 1];
    return problems_.data(problems_.index(g.members[static_cast<std::size_t>(index.row())], index.column()),
                          role);
}

QVariant GroupedProblems::headerData(int section, Qt::Orientation o, int role) const {
    return problems_.headerData(section, o, role);
}

void RowModel::set(intake::PreviewRows rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int RowModel::find(long number) const {
    std::size_t at = rows_.find(number);
    return at == rows_.size() ? -1 : static_cast<int>(at);
}

int RowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RowModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 6;
}

QVariant RowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    // Converted here, for the rows in sight only: the rows are kept as the table stores them.
    auto row = static_cast<std::size_t>(index.row());
    if (index.column() == 0)
        return QString::number(rows_.row(row));
    return qs(rows_.text(row, applicants::kFields[static_cast<std::size_t>(index.column() - 1)].field));
}

QVariant RowModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, o, role);
    if (section == 0)
        return qs(_("Row"));
    return qs(std::string(applicants::kFields[static_cast<std::size_t>(section - 1)].name));
}
