#include "store/failure.h"

#include <cstring>

#include <sqlite3.h>

namespace store {
namespace {

const char* stepWords(Step step) {
    switch (step) {
    case Step::CannotOpen:
        return "cannot be opened";
    case Step::SizeMismatch:
        return "damaged: its size does not match its header (cut short, or grown)";
    case Step::HeaderChanged:
        return "its header changed while it was opened";
    case Step::FieldListDamaged:
        return "its field list is damaged";
    case Step::RecordsDamaged:
        return "its records table is damaged";
    case Step::IndexListDamaged:
        return "its index list is damaged";
    case Step::CannotRead:
        return "cannot be read";
    case Step::NotOurs:
        return "not a SQLite database this program can read";
    case Step::CannotCreate:
        return "cannot create it";
    case Step::FileThere:
        return "a file with content is already there";
    case Step::DatabaseThere:
        return "a database is already there";
    case Step::CannotWrite:
        return "cannot write it";
    case Step::CannotSetMode:
        return "cannot set its permissions";
    case Step::CannotSync:
        return "cannot write it to disk";
    case Step::CannotName:
        return "cannot give it its name";
    case Step::CannotReplace:
        return "cannot put it in place of the old one";
    case Step::AppearedMeanwhile:
        return "another table appeared there meanwhile";
    case Step::FolderMoved:
        return "its private build folder was moved away meanwhile, by a user who may write the folder it "
               "stands in";
    case Step::InvalidFields:
        return "the field list is not valid";
    case Step::NoTable:
        return "no table is open";
    case Step::ValueDoesNotFit:
        return "a value does not fit its field";
    case Step::NoSuchField:
        return "no such text field";
    case Step::None:
        break;
    }
    return "";
}

} // namespace

std::string describe(const Failure& f) {
    std::string what = stepWords(f.step);
    if (f.step == Step::NotOurs)
        return f.detail.empty() ? what : f.detail;
    if (!f.sqliteText.empty())
        return what + ": " + f.sqliteText +
               (f.err != 0 ? " (" + std::string(std::strerror(f.err)) + ")" : "");
    if (f.err != 0)
        return what + ": " + std::strerror(f.err);
    return f.sqlite != 0 ? what + ": " + sqlite3_errstr(f.sqlite) : what;
}

} // namespace store
