// applicant-table: import, check and export the applicant table that applicant-lookup reads.

#include <iostream>

#include <CLI/CLI.hpp>

#include "applicants/applicant_table.h"
#include "i18n/i18n.h"
#include "intake/problem_report.h"
#include "intake/repairs.h"
#include "intake/report.h"
#include "roster/commands.h"
#include "roster/export_file.h"

using roster::_;

namespace {

void addOutputOptions(CLI::App* command, roster::Output& output) {
    command->add_flag("--details", output.details,
                      _("Print every problem on its own line (default: one line for each kind of problem, "
                        "with its count and first places)"));
    command
        ->add_option("--report", output.report,
                     _("Write every problem (place, field, value, kind, message) to FILE, a workbook (.xlsx) "
                       "or a CSV (.csv)"))
        ->check(CLI::Validator(
            [](std::string& path) {
                return intake::ProblemReport::knownForm(path)
                           ? std::string()
                           : std::string(_("a report is written as .xlsx or .csv: name the file so"));
            },
            "FILE.xlsx|FILE.csv"));
}

void addRosterOptions(CLI::App* command, roster::ImportOptions& options,
                      const std::vector<std::string>& encodings) {
    command
        ->add_option(
            "--sheet", options.sheets,
            _("A sheet of the workbook to read, by name or number from 1; may be given several "
              "times (default: every sheet that is not hidden; of a web page's tables, the one with the most "
              "rows)"))
        ->allow_extra_args(false);
    command->add_option("--encoding", options.encoding, _("Encoding of the CSV; detected when not given"))
        ->check(CLI::IsMember(encodings));
    command->add_flag("--strict", options.strict,
                      _("Take the repairs (header words, title rows, extra columns, blanks, lower-case x, "
                        "empty rows, =\"...\" in CSV) as errors"));
    command->add_flag("--accept-warnings", options.acceptWarnings, _("Import even when there are warnings"));
    command
        ->add_option(
            "--flag-words", options.flagWords,
            _("Words the roster writes for 是 or 否, as 是=WORD,WORD 否=WORD (for example 是=√,进入面试 "
              "否=×); without them every other word is an error"))
        ->check(CLI::Validator(
            [](std::string& mapping) {
                roster::FlagWords flags;
                std::string bad;
                return flags.parse({mapping}, bad)
                           ? std::string()
                           : roster::fill(_("\"{mapping}\" is not 是=WORD,WORD or 否=WORD"),
                                          {{"mapping", bad}});
            },
            "是=WORD,WORD 否=WORD"));
    command
        ->add_option("--column", options.columns,
                     _("The column that holds a field, as FIELD=HEADER with the header cell as the roster "
                       "writes it (for example 身份证号码=证件号码); may be given several times"))
        ->check(CLI::Validator(
            [](std::string& choice) {
                std::vector<roster::ColumnChoice> chosen;
                std::string bad;
                return roster::parseColumnChoices({choice}, chosen, bad) ? std::string()
                                                                         : roster::notAColumnChoice(bad);
            },
            "FIELD=HEADER"));
}

std::string rosterHelp() {
    return roster::fill(
        _("Workbook (.xlsx, .xlsm, .ods, .xls, XML Spreadsheet 2003, an HTML table; known by its "
          "content), CSV or tab-separated "
          "file (UTF-8, GBK or Unicode text) with the header "
          "姓名,身份证号码,笔试成绩,是否进面试,其他事项; also accepted: {words}"),
        {{"words", roster::acceptedHeaderWords()}});
}

std::string after(const std::string& text, const std::string& prefix) {
    return text.starts_with(prefix) ? text.substr(prefix.size()) : std::string();
}

// The positional arguments by what they are; options by their own names.
std::string argumentName(const std::string& name) {
    if (name == "roster")
        return _("the roster file (ROSTER)");
    if (name == "file")
        return _("the file (FILE)");
    return name;
}

// A CLI11 refusal of the command line in the clerk's language: the kinds of mistake a clerk
// makes are told apart by CLI11's error and its English text, which names the option.
std::string usageError(const CLI::ParseError& e) {
    const std::string what = e.what(), kind = e.get_name();
    auto colon = what.find(": ");
    std::string name = argumentName(colon == std::string::npos ? what : what.substr(0, colon));
    std::string detail = colon == std::string::npos ? "" : what.substr(colon + 2);
    if (kind == "RequiredError" && what.starts_with("A subcommand"))
        return _("say what to do: import, check or export");
    if (kind == "RequiredError" && what.ends_with(" is required"))
        return roster::fill(_("{name} is missing"),
                            {{"name", argumentName(what.substr(0, what.size() - 12))}});
    std::string extra = after(what, "The following argument was not expected: ");
    extra = extra.empty() ? after(what, "The following arguments were not expected: ") : extra;
    if (!extra.empty())
        return roster::fill(_("not understood: {args}"), {{"args", extra}});
    if (kind == "ValidationError" && !after(detail, "Path does not exist: ").empty())
        return roster::fill(_("{name}: there is no file or folder {path}"),
                            {{"name", name}, {"path", after(detail, "Path does not exist: ")}});
    if (kind == "ValidationError" && detail.find(" not in {") != std::string::npos)
        return roster::fill(_("{name}: \"{value}\" is not one of {list}"),
                            {{"name", name},
                             {"value", detail.substr(0, detail.find(" not in {"))},
                             {"list", detail.substr(detail.find(" not in {") + 8)}});
    if (kind == "ArgumentMismatch" || kind == "ConversionError")
        return roster::fill(_("{name} needs a value"), {{"name", name}});
    if (kind == "ExcludesError" && what.find(" excludes ") != std::string::npos) {
        // CLI11 says "file excludes --table": each side by its own name.
        auto at = what.find(" excludes ");
        return roster::fill(
            _("these cannot be given together: {options}"),
            {{"options", argumentName(what.substr(0, at)) + ", " + argumentName(what.substr(at + 10))}});
    }
    if (kind == "ExcludesError")
        return roster::fill(_("these cannot be given together: {options}"), {{"options", what}});
    return roster::fill(_("the command line is not right ({detail})"), {{"detail", what}});
}

// Help and the version as CLI11 prints them (the texts are ours, translated); any other
// refusal in the clerk's language, with where to look. Exit code 2: wrong use.
int refused(const CLI::App& app, const CLI::ParseError& e) {
    if (e.get_name() == "CallForHelp" || e.get_name() == "CallForAllHelp" || e.get_name() == "CallForVersion")
        return app.exit(e) == 0 ? 0 : 2;
    std::cerr << "applicant-table: " << roster::label(roster::Severity::Error) << ": " << usageError(e)
              << "\n"
              << _("run applicant-table --help, or applicant-table COMMAND --help, for what the tool takes")
              << "\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    roster::startMessages();
    CLI::App app{_("Imports, checks and exports the applicant table (例子.edb) of applicant-lookup.")};
    app.set_version_flag("--version", "applicant-table 1.0.0");
    app.require_subcommand(1);
    const std::vector<std::string> encodings{"gbk", "utf-8"};

    roster::ImportOptions options;
    roster::Output output;
    auto* import = app.add_subcommand("import", _("Check a roster and, if it is sound, make it the table"));
    import->add_option("roster", options.roster, rosterHelp())
        ->required()
        // A path, not only a regular file: a pipe (/dev/stdin) is a roster too, and a
        // directory gets the import's own message.
        ->check(CLI::ExistingPath);
    import->add_option("--table", options.table, _("The table to write"))->capture_default_str();
    addRosterOptions(import, options, encodings);
    addOutputOptions(import, output);
    import->add_flag("--replace", options.replace,
                     _("Replace an existing table, keeping it as a dated backup"));

    std::string table = applicants::kTableFile;
    std::string file;
    roster::ExportOptions exporting;
    auto* check = app.add_subcommand("check", _("Check a table (format, fields, every value), or a roster "
                                                "exactly as import would, writing nothing"));
    auto* fileOption =
        check->add_option("file", file, _("A roster to check as import would, or a table (.edb)"));
    check->add_option("--table", table, _("The table to check"))->capture_default_str()->excludes(fileOption);
    addRosterOptions(check, options, encodings);
    addOutputOptions(check, output);
    auto* exportCmd =
        app.add_subcommand("export", _("Write a table as CSV on standard output, or with -o as CSV "
                                       "or a workbook (xlsx) that keeps every digit"));
    exportCmd->add_option("--table", exporting.table, _("The table to export"))->capture_default_str();
    exportCmd
        ->add_option("--format", exporting.format,
                     _("csv, or xlsx: identity numbers and texts as text cells"))
        ->check(CLI::IsMember(std::vector<std::string>{"csv", "xlsx"}))
        ->capture_default_str();
    exportCmd->add_option(
        "-o,--output", exporting.output,
        _("The file to write, complete or not at all (needed for xlsx; CSV goes to standard "
          "output without it)"));
    exportCmd->add_option("--encoding", exporting.encoding, _("Encoding of the CSV"))
        ->check(CLI::IsMember(encodings))
        ->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return refused(app, e);
    }
    if (import->parsed()) {
        roster::stopImportsOnSignals();
        return roster::importRoster(options, std::cout, std::cerr, output);
    }
    if (check->parsed() && !file.empty() && !roster::looksLikeTable(file)) {
        roster::stopImportsOnSignals(); // a roster on a pipe is copied first: stop that too
        options.roster = file;
        return roster::checkRoster(options, std::cout, std::cerr, output);
    }
    if (check->parsed())
        return roster::checkTable(file.empty() ? table : file, std::cout, std::cerr, output);
    return roster::exportAs(exporting, stdout, std::cerr);
}
