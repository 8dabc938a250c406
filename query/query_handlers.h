#pragma once
// What the query window does: look an applicant up by identity number, and refuse to save
// edits. The handlers work on the window's controls through `Controls`, in GBK, and on the
// applicant table through the RecordStore; they keep no state of their own.

#include <optional>
#include <string>
#include <string_view>

#include "store/record_store.h"

namespace query {

enum class Box { Query, Name, IdNumber, Score, Interview, Remark };

/// The controls the handlers use. Texts are GBK bytes.
class Controls {
public:
    virtual ~Controls() = default;
    /// Content of an edit box; nothing when it holds text that GBK cannot represent.
    virtual std::optional<std::string> readBox(Box box) const = 0;
    /// Replaces the content of an edit box; its text-changed handler runs before this returns.
    virtual void writeBox(Box box, std::string_view gbk) = 0;
    virtual void setSaveEnabled(bool enabled) = 0;
    /// A modal message with a single OK button; returns once it is dismissed.
    virtual void showMessage(std::string_view gbk) = 0;
};

class QueryHandlers {
public:
    QueryHandlers(store::RecordStore& table, Controls& controls) : table_(table), controls_(controls) {}

    /// "查 找": shows the first record whose identity number equals the trimmed query, or
    /// empties the five result boxes; the save button ends disabled either way.
    void lookUpApplicant();
    /// True when the current record's identity number equals the trimmed query, byte for byte:
    /// the test lookUpApplicant has the store apply to each record (RecordStore::findText).
    bool idMatchesInput() const;
    /// Any change in a result box makes the save button available.
    void onResultEdited();
    /// Saving is refused: the user has no right to modify the data.
    void onSaveClicked();

private:
    store::RecordStore& table_;
    Controls& controls_;
};

} // namespace query
