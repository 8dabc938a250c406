#pragma once
// Why a step of the store failed, as values: which step, the system's error number and SQLite's
// result code. The store has no words of its own for people; a front end words a failure in its
// user's language from these values, and describe() gives the English of logs and of the
// lookup window.

#include <string>

namespace store {

enum class Step {
    None,
    // Opening a table.
    CannotOpen,       ///< SQLite cannot open the file
    SizeMismatch,     ///< the file is cut short, or has grown past what its header says
    HeaderChanged,    ///< the header changed while the file was opened
    FieldListDamaged, ///< its list of fields cannot be read or is not valid
    RecordsDamaged,   ///< its table of records is not as the field list says
    IndexListDamaged, ///< its list of indexes cannot be read or is not valid
    CannotRead,       ///< a read failed
    NotOurs,          ///< its first bytes are not those of a table of ours (`detail`)
    // Making and filling a table.
    CannotCreate,      ///< no file can be made at the path
    FileThere,         ///< a file with content already stands at the path
    DatabaseThere,     ///< a database already stands at the path
    CannotWrite,       ///< a write failed
    CannotSetMode,     ///< the new file cannot get its permissions
    CannotSync,        ///< the new file cannot be flushed to the medium
    CannotName,        ///< the new file cannot be given its name
    CannotReplace,     ///< the new file cannot take the old one's place
    AppearedMeanwhile, ///< another file took the name while the table was made
    FolderMoved,       ///< the private build folder was moved away by another user
    // Wrong use of the store by its caller.
    InvalidFields,
    NoTable,
    ValueDoesNotFit,
    NoSuchField,
};

struct Failure {
    Failure() = default;
    explicit Failure(Step s, int error = 0, int sqliteCode = 0) : step(s), err(error), sqlite(sqliteCode) {}

    Step step = Step::None;
    int err = 0;            ///< the system's error number; 0 when it gave none
    int sqlite = 0;         ///< SQLite's extended result code; 0 when SQLite gave none
    std::string sqliteText; ///< SQLite's own words (English)
    std::string detail;     ///< for NotOurs, what the header is instead (English)
    bool failed() const { return step != Step::None; }
};

/// The failure in English, e.g. "cannot create it: Permission denied".
std::string describe(const Failure& failure);

} // namespace store
