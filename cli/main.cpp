/*
 * The entry point of the command-line program. It registers each subcommand's options on one
 * parser, parses once, and runs the single subcommand given. Help and version requests exit
 * through the parser with its own status. Other parse errors print the help and give kUsage.
 * Anything thrown past a command becomes a message and kFailure in main.
 */
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <new>

#include "cli/commands.h"
#include "cli/data_terms.h"
#include "cli/output.h"

namespace {

int Run(int argc, char** argv) {
  using namespace ostrand::cli;
  // The streams are set up before the parser can write help or errors, so those go out byte-exact
  // too.
  PrepareStandardStreams();
  CLI::App app{"ostrand-cli: the host's connections and their locations"};
  // Exactly one subcommand is required; without it, parsing throws a ParseError and the run ends
  // with kUsage.
  app.require_subcommand(1);
  app.set_version_flag("--version",
                       std::string("ostrand-cli ") + OSTRAND_VERSION + "\n\n" + kDataTerms);
  WhereOptions whereOptions;
  CLI::App* where = AddWhereCommand(app, whereOptions);
  ListOptions listOptions;
  CLI::App* list = AddListCommand(app, listOptions);
  DbOptions dbOptions;
  CLI::App* db = AddDbCommand(app, dbOptions);
  RecordOptions recordOptions;
  CLI::App* record = AddRecordCommand(app, recordOptions);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "ostrand-cli: " << e.what() << "\n\n" << app.help();
    return kUsage;
  }
  if (*where)
    return RunWhere(whereOptions);
  if (*list)
    return RunList(listOptions);
  if (*db)
    return RunDb(dbOptions);
  if (*record)
    return RunRecord(recordOptions);
  // Reached only if none of the registered subcommands was marked as parsed.
  return kUsage;
}

}  // namespace

// Whatever a command leaves uncaught (memory that cannot be had, above all)
// ends it with a message and the failure status, never an abort; what was
// already answered is flushed first.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Flushing standard output first keeps what was already written ahead of the error message.
    std::cout.flush();
    std::cerr << "ostrand-cli: out of memory\n";
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "ostrand-cli: " << e.what() << "\n";
  } catch (...) {
    std::cout.flush();
    std::cerr << "ostrand-cli: an unexpected failure\n";
  }
  return ostrand::cli::kFailure;
}
