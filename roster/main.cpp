// applicant-table: import, check and export the applicant table that applicant-lookup reads.

#include <iostream>

#include <CLI/CLI.hpp>

#include "applicants/applicant_table.h"
#include "roster/commands.h"

int main(int argc, char** argv) {
    CLI::App app{std::string("Imports, checks and exports the applicant table (") + applicants::kTableFile +
                 ") of applicant-lookup."};
    app.set_version_flag("--version", "applicant-table 1.0.0");
    app.require_subcommand(1);
    const std::vector<std::string> encodings{"gbk", "utf-8"};

    roster::ImportOptions options;
    auto* import =
        app.add_subcommand("import", "Check a roster (CSV) and, if it is sound, make it the table");
    import
        ->add_option("roster", options.roster,
                     "CSV file with the header 姓名,身份证号码,笔试成绩,是否进面试,其他事项")
        ->required()
        // A path, not only a regular file: a pipe (/dev/stdin) is a roster too, and a
        // directory gets the import's own message.
        ->check(CLI::ExistingPath);
    import->add_option("--table", options.table, "The table to write")->capture_default_str();
    import->add_option("--encoding", options.encoding, "Encoding of the CSV; detected when not given")
        ->check(CLI::IsMember(encodings));
    import->add_flag("--accept-warnings", options.acceptWarnings, "Import even when there are warnings");
    import->add_flag("--replace", options.replace, "Replace an existing table, keeping it as a dated backup");

    std::string table = applicants::kTableFile;
    std::string encoding = "utf-8";
    auto* check = app.add_subcommand("check", "Check a table: format, fields, and every value");
    check->add_option("--table", table, "The table to check")->capture_default_str();
    auto* exportCmd = app.add_subcommand("export", "Write a table as CSV on standard output");
    exportCmd->add_option("--table", table, "The table to export")->capture_default_str();
    exportCmd->add_option("--encoding", encoding, "Encoding of the CSV")
        ->check(CLI::IsMember(encodings))
        ->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (import->parsed()) {
        roster::stopImportsOnSignals();
        return roster::importRoster(options, std::cout, std::cerr);
    }
    if (check->parsed())
        return roster::checkTable(table, std::cout, std::cerr);
    return roster::exportTable(table, encoding, stdout, std::cerr);
}
