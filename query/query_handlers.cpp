#include "query/query_handlers.h"

#include <array>

#include "applicants/applicant.h"
#include "text/gbk.h"
#include "text/text_services.h"

namespace query {
namespace {

struct ResultBox {
    Box box;
    applicants::Field field;
};

// In the order the boxes are written.
constexpr std::array<ResultBox, 5> kResultBoxes{{
    {Box::Name, applicants::Field::Name},
    {Box::IdNumber, applicants::Field::IdNumber},
    {Box::Score, applicants::Field::Score},
    {Box::Interview, applicants::Field::Interview},
    {Box::Remark, applicants::Field::Remark},
}};

const std::string& refusalText() {
    static const std::string text = text::utf8ToGbk("您无权修改数据！！！").value_or(std::string());
    return text;
}

} // namespace

// The query is read and trimmed once: the box cannot change while the search runs, so the
// store compares each record with the same bytes that idMatchesInput would.
void QueryHandlers::lookUpApplicant() {
    table_.goToRecord(1);
    std::optional<std::string> query = controls_.readBox(Box::Query);
    bool found = query && table_.findText(applicants::fieldName(applicants::Field::IdNumber),
                                          text::trimBlanks(*query));
    for (const auto& result : kResultBoxes) {
        std::string value =
            found ? store::valueToText(table_.readField(applicants::fieldName(result.field))) : std::string();
        controls_.writeBox(result.box, value);
    }
    controls_.setSaveEnabled(false); // last: each write above has enabled it
}

bool QueryHandlers::idMatchesInput() const {
    store::FieldValue stored = table_.readField(applicants::fieldName(applicants::Field::IdNumber));
    const auto* storedId = std::get_if<std::string>(&stored);
    std::optional<std::string> query = controls_.readBox(Box::Query);
    return storedId != nullptr && query && *storedId == text::trimBlanks(*query);
}

void QueryHandlers::onResultEdited() {
    controls_.setSaveEnabled(true);
}

void QueryHandlers::onSaveClicked() {
    controls_.showMessage(refusalText());
    controls_.setSaveEnabled(false);
}

} // namespace query
