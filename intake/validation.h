#pragma once
// The rules an applicant's values must meet before they go into the table, and the problems
// reported when they do not. Values are GBK; messages are UTF-8.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "applicants/applicant.h"

namespace roster {

/// Repaired: a repair whose outcome is certain was made (see roster/repairs.h).
enum class Severity { Error, Warning, Repaired };

/// Receives each problem found; where it was found is the reporter's business.
using Report = std::function<void(Severity, const std::string& message)>;

/// One applicant's five values as a roster gives them, GBK texts (the score as its decimal
/// text), before they are checked and become an applicants::Applicant.
struct Applicant {
    std::string name, idNumber, score, interview, remark;
};

/// The value of field `f`.
std::string& textOf(Applicant& a, applicants::Field f);
const std::string& textOf(const Applicant& a, applicants::Field f);

/// The texts of a stored applicant, as check and export read them.
Applicant textsOf(const applicants::Applicant& a);

void checkApplicant(const Applicant& a, const Report& report);

/// Receives each problem with the field it is about.
using FieldReport = std::function<void(Severity, applicants::Field, const std::string& message)>;
/// The same checks as checkApplicant, each problem told with its field.
void checkFields(const Applicant& a, const FieldReport& report);

/// The message for a value (UTF-8) that has no GBK form: it names the first character that
/// GBK cannot hold and its code point, so that a clerk can find it even when it looks blank.
std::string notGbkMessage(const char* field, const std::string& utf8Value);

/// The score as a number: at most nine digits, and at most two after a decimal point (78.5).
std::optional<double> scoreOf(std::string_view text);

/// Whether an identity number's own check gives an error: it was refused as damaged or
/// malformed, and is then never also reported as standing on several rows.
bool idNumberDamaged(const std::string& id);

/// The identity numbers that end in 000 and pass their own check. Real numbers do about once
/// in a thousand; a column a spreadsheet kept to 15 digits ends so on every row, and about 9%
/// of such numbers still have a fitting check character, so only their count tells.
class ZeroEndings {
public:
    static constexpr std::size_t kShown = 5;
    /// A number of the roster at `place` (a line, or a row's key).
    void add(const std::string& id, long place);
    /// More than chance explains among `rows` rows: 3 plus 0.3% of them.
    bool tooMany(long rows) const;
    /// The one error for them all, naming the first rows (`rowName` names a place).
    std::string message(const std::function<std::string(long)>& rowName) const;

private:
    long count_ = 0;
    std::vector<long> first_;
};

/// The words a roster writes for 是 and 否 (√, 进入面试, ×), which are never guessed: each word
/// the clerk maps (--flag-words 是=√,进入面试 否=×) is read as its flag and counted; any other
/// flag that is neither 是 nor 否 is collected with its places, to be one error per word.
class FlagWords {
public:
    /// Reads "是=WORD,WORD" and "否=WORD" (UTF-8); false with the mapping that is not one in `bad`.
    bool parse(const std::vector<std::string>& mappings, std::string& bad);
    /// The flag of a mapped word (GBK), made 是 or 否; counted. False when it is not mapped.
    bool map(std::string& interview);
    /// Takes the flag error of a row (the flag, GBK, at `place`) into its word's group.
    void refuse(const std::string& interview, const std::string& place);
    /// One error per word refused, with its count and first places; the mapping used, as a
    /// line for the summary (empty when none was given).
    void report(const std::function<void(const std::string& word, const std::string& message)>& error) const;
    std::string mappingUsed() const;
    /// Every flag word met that is neither 是 nor 否, with its rows: the mapped ones with the
    /// flag they were read as, then the refused ones with none (UTF-8).
    struct Count {
        std::string word, flag;
        long count = 0;
    };
    std::vector<Count> counts() const;

private:
    struct Word {
        std::string gbk, flag; // flag: 是 or 否, GBK
        long count = 0;
    };
    struct Refused {
        std::string gbk;
        long count = 0;
        std::vector<std::string> places;
        std::string last; // the place counted last
    };
    std::vector<Word> mapped_;
    std::vector<Refused> refused_;
};

/// ISO 7064 MOD 11-2 over the first 17 digits, as on real identity cards.
bool checkCharacterValid(std::string_view idNumber);

} // namespace roster
