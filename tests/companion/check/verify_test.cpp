#include "check/check.h"
#include "findings.h"
#include "stick/signature.h"

#include "finding_lines.h"
#include "unit/standin.h"

#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::Contains;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace
{

const std::string logs = GOLDEN_LOG_FOLDER "/";

/// The findings in a report for programs: "error package-files: Files of the package are missing ...".
Lines findingsIn(const std::string& report)
{
    const nlohmann::json parsed = nlohmann::json::parse(report);
    Lines findings;
    for (const nlohmann::json& finding : parsed["findings"]) {
        findings.push_back(finding["severity"].get<std::string>() + ' ' + finding["check"].get<std::string>() + ": " +
                           finding["what"].get<std::string>());
    }
    return findings;
}

/// A unit after an update that installed package 1.3.0 and board 2.2.0.
class Verify : public testing::Test
{
protected:
    Verify()
    {
        unit.set("UNIT_JOURNAL", logs + "package-and-board.log");
        unit.set("PACKAGE_INSTALLED", "1.3.0");
        unit.set("BOARD_INSTALLED", "2.2.0");
    }

    std::string record(int status) const
    {
        std::ostringstream out;
        EXPECT_EQ(runVerify({false, true}, unit.site(), out), status);
        return out.str();
    }

    StandInUnit unit;
};

const char oldBoard[] = R"(error board-version-old: The board has the version "2.1.0", not "2.2.0", )"
                        "which the last run should have left.";
const char oldPackage[] = R"(error package-version: The package has the version "1.2.0", not "1.3.0", )"
                          "which the last run should have left.";
const char everythingIsWrong[] = "the unit is not well: application, package-half-configured, package-files, "
                                 "package-version, board-version-old";
const char keptConfiguration[] = "warning configuration-kept: Changed configuration files were kept; the package's own "
                                 "are beside them, with .dpkg-dist: \"/etc/panel.conf\".";

struct Aftermath
{
    const char* name;
    std::function<void(StandInUnit& unit)> make;
    int status;
    const char* record;
    Lines findings;
};

void PrintTo(const Aftermath& aftermath, std::ostream* out)
{
    *out << aftermath.name;
}

/// Leaves the first lines of the update's log, the last without its end, as of a journal that is too long to be kept.
void cutJournal(const StandInUnit& unit, int lines)
{
    unit.replaceTool("journalctl", "printf %s \"$(/usr/bin/head -n " + std::to_string(lines) + " '" + logs +
                                       "package-and-board.log')\"");
}

/// What one change of a unit that is well makes of the verification.
class VerifyAfter : public Verify, public testing::WithParamInterface<Aftermath>
{
};

} // namespace

TEST_P(VerifyAfter, IsFound)
{
    GetParam().make(unit);
    EXPECT_EQ(record(GetParam().status), std::string("verify: ") + GetParam().record + '\n');
    std::ostringstream out;
    EXPECT_EQ(runVerify({true, false}, unit.site(), out), GetParam().status);
    EXPECT_THAT(findingsIn(out.str()), ElementsAreArray(GetParam().findings));
}

INSTANTIATE_TEST_SUITE_P(
    Each, VerifyAfter,
    testing::Values(
        Aftermath{"NothingIsWrong", [](StandInUnit& /*unit*/) {}, 0, "the unit is well", {}},
        Aftermath{"BoardKeptItsVersion",
                  [](StandInUnit& unit) { unit.set("BOARD_INSTALLED", "2.1.0"); },
                  1,
                  "the unit is not well: board-version-old",
                  {oldBoard}},
        Aftermath{"PackageKeptItsVersion",
                  [](StandInUnit& unit) { unit.set("PACKAGE_INSTALLED", "1.2.0"); },
                  1,
                  "the unit is not well: package-version",
                  {oldPackage}},
        Aftermath{
            "FilesAreDamaged",
            [](StandInUnit& unit) {
                unit.replaceTool("dpkg", "echo '??5?????? c /etc/a.conf'; echo 'missing   c /etc/b.conf'; "
                                         "echo 'a line without a path'; echo '??5??????   /usr/bin/harl'; "
                                         "echo 'missing     /usr/lib/x'; exit 1");
            },
            1,
            "the unit is not well: package-files",
            {R"(error package-files: Files of the package are missing or damaged: "/usr/bin/harl", "/usr/lib/x".)"}},
        Aftermath{"ConfigurationWasChanged",
                  [](StandInUnit& unit) { unit.replaceTool("dpkg", "echo '??5?????? c /etc/a.conf'; exit 1"); },
                  0,
                  "the unit is well",
                  {}},
        Aftermath{"FilesCannotBeCompared",
                  [](StandInUnit& unit) { unit.replaceTool("dpkg", "echo 'dpkg: no database' >&2; exit 2"); },
                  2,
                  "not everything could be checked: package-files",
                  {"unchecked package-files: The package's files cannot be compared with the database: "
                   "\"dpkg: no database\"."}},
        Aftermath{"ComparisonIsKilled",
                  [](StandInUnit& unit) { unit.replaceTool("dpkg", "echo '??5??????   /usr/lib/x'; kill -9 $$"); },
                  2,
                  "not everything could be checked: package-files",
                  {"unchecked package-files: The package's files cannot be compared with the database: "
                   "a signal ended the command."}},
        Aftermath{"InstallationIsUnfinished",
                  [](StandInUnit& unit) { unit.put("var/lib/dpkg/updates/0001", ""); },
                  1,
                  "the unit is not well: package-half-configured",
                  {"error package-half-configured: The package manager has unfinished work: an interrupted run."}},
        Aftermath{"ConfigurationWasKept",
                  [](StandInUnit& unit) { unit.put("etc/panel.conf.dpkg-dist", ""); },
                  0,
                  "the unit is well",
                  {keptConfiguration}},
        Aftermath{"ApplicationFailed",
                  [](StandInUnit& unit) { unit.set("UNIT_HARL", "failed"); },
                  1,
                  "the unit is not well: application",
                  {R"(error application: The application harl is "failed".)"}},
        Aftermath{"JournalIsEmpty",
                  [](StandInUnit& unit) { unit.set("UNIT_JOURNAL", ""); },
                  2,
                  "not everything could be checked: last-run",
                  {"unchecked last-run: The journal holds no run: what was to be installed is not known."}},
        Aftermath{"JournalEndsWithTheUpdateThatWasFound",
                  [](StandInUnit& unit) {
                      cutJournal(unit, 76);
                      unit.set("BOARD_INSTALLED", "2.1.0");
                  },
                  1,
                  "the unit is not well: board-version-old",
                  {oldBoard}},
        Aftermath{"JournalEndsBeforeTheComparison",
                  [](StandInUnit& unit) { cutJournal(unit, 74); },
                  0,
                  "the unit is well",
                  {}},
        Aftermath{"BoardDoesNotAnswer",
                  [](StandInUnit& unit) { unit.set("BOARD_LINK", "down"); },
                  1,
                  "the unit is not well: board-unreachable",
                  {R"(error board-unreachable: The board at 192.168.9.2 cannot be asked: )"
                   R"("ssh: connect to host 192.168.9.2 port 22: Connection timed out".)"}},
        Aftermath{"BoardOfAMainHeadIsNotTheOneThatItsRunFound",
                  [](StandInUnit& unit) {
                      unit.set("UPDATER_PROGRAM", "main");
                      unit.set("UNIT_JOURNAL", logs + "main-head-up-to-date.log");
                      unit.set("BOARD_INSTALLED", "2.1.0");
                  },
                  1,
                  "the unit is not well: board-version-old",
                  {oldBoard}},
        Aftermath{"EverythingIsWrong",
                  [](StandInUnit& unit) {
                      unit.set("UNIT_HARL", "failed");
                      unit.set("UNIT_PACKAGE", "iF");
                      unit.replaceTool("dpkg", "echo '??5??????   /usr/lib/x'");
                      unit.put("etc/panel.conf.dpkg-dist", "");
                      unit.set("PACKAGE_INSTALLED", "1.2.0");
                      unit.set("BOARD_INSTALLED", "2.1.0");
                  },
                  1,
                  everythingIsWrong,
                  {R"(error application: The application harl is "failed".)",
                   R"(error package-half-configured: The package manager has unfinished work: "solvik4-rh".)",
                   R"(error package-files: Files of the package are missing or damaged: "/usr/lib/x".)",
                   keptConfiguration, oldPackage, oldBoard}},
        Aftermath{"NothingCanBeAsked",
                  [](StandInUnit& unit) {
                      for (const char* tool : {"systemctl", "dpkg", "dpkg-query", "journalctl"}) {
                          unit.removeTool(tool);
                      }
                  },
                  2,
                  "not everything could be checked: application, packages-unknown, package-files, last-run",
                  {"unchecked application: The service manager cannot be asked for the application.",
                   "unchecked packages-unknown: The installed packages cannot be listed: "
                   "the command could not be started.",
                   "unchecked package-files: The package's files cannot be compared with the database: "
                   "the command could not be started.",
                   "unchecked last-run: The journal holds no run: what was to be installed is not known."}}),
    [](const auto& test) { return test.param.name; });

TEST_F(Verify, ReportForProgramsNamesCommandAndVersions)
{
    std::ostringstream out;
    runVerify({true, false}, unit.site(), out);
    const nlohmann::json report = nlohmann::json::parse(out.str());
    EXPECT_EQ(report["command"], "verify");
    EXPECT_EQ(report["facts"], (nlohmann::json{{"board_version", "2.2.0"}, {"package_installed", "1.3.0"}}));
}

TEST(Check, TellsProgramsWhatWouldHappen)
{
    const StandInUnit unit;
    const TestFolder stick;
    stick.makeFolder("debs/QUORB/armhf/quorb2.2.0");
    std::ostringstream out;
    std::ostringstream errors;
    EXPECT_EQ(runCheck(stick.path(), true, unit.site(), out, errors), Report::STATUS_NOT_FIT); // no files to upload
    const nlohmann::json report = nlohmann::json::parse(out.str());
    EXPECT_EQ(report["command"], "check");
    EXPECT_EQ(report["facts"]["package_plan"], "1.2.0 -> 1.3.0, would be installed");
    EXPECT_EQ(report["facts"]["board_plan"], "2.1.0 -> 2.2.0, would be installed");
    EXPECT_EQ(report["facts"]["shortest_s"], 780 + 30 + 10);
}

TEST(Check, TellsOfASignatureBetweenStickAndPlans)
{
    const StandInUnit unit;
    const TestFolder stick;
    stick.makeFolder("debs/QUORB/armhf/quorb2.2.0");
    stick.put(manifestName, "");
    std::ostringstream out;
    runCheck(stick.path(), false, unit.site(), out, out);
    EXPECT_THAT(out.str(), HasSubstr("\nTeamViewer:            not requested"
                                     "\nSignature:             not checked: no keyring is installed or named"
                                     "\nPackage:               1.2.0 -> 1.3.0, would be installed\n"));
}

TEST(Check, TellsOfAnOlderStickAfterThePlans)
{
    const std::pair<const char*, Lines> manifests[] = {
        {"Version: 2.0.0\n",
         {R"(warning stick-older: The stick's version "2.0.0" is older than the board's, "2.1.0".)"}},
        {"Format: 1\nVersion: 2.2.0\nOldest: 2.1.1\n",
         {"error stick-older: "
          R"(The board's version "2.1.0" is older than "2.1.1", the oldest that "2.2.0" may replace.)"}},
        {"Version: 2.1.0\nOldest: 2.1.0\n", {}},
        {"Oldest: 2.2.0\n", {}},
    };
    for (const auto& [manifest, told] : manifests) {
        StandInUnit unit;
        unit.set("UPDATER_PROGRAM", "main");
        const TestFolder stick;
        stick.makeFolder("debs/QUORB/armhf/quorb2.2.0");
        stick.put(manifestName, manifest);
        std::ostringstream out;
        runCheck(stick.path(), true, unit.site(), out, out);
        Lines expected = {"note update-offered: A main head offers an update; its user decides."};
        expected.insert(expected.end(), told.begin(), told.end());
        Lines findings = findingsIn(out.str());
        findings.erase(findings.begin(), findings.end() - static_cast<std::ptrdiff_t>(expected.size()));
        EXPECT_EQ(findings, expected) << manifest;
    }
}

TEST(Check, AsksTheMirrorsIntoPrivateLists)
{
    const StandInUnit unit;
    // What the refresh brings is in the lists alone.
    unit.replaceTool("apt-get", R"(case $* in *--print-uris*) echo "'http://mirror.invalid/InRelease' a 0 "; exit;; esac
        case $1 in -c) echo 1.4.0 >"${2%/*}/lists/candidate";; *) exit 9;; esac)");
    unit.replaceTool("apt-cache", R"(case $1 in -c) read -r version <"${2%/*}/lists/candidate";; *) version=1.3.0;; esac
        printf 'solvik4-rh:\n  Installed: 1.2.0\n  Candidate: %s\napt:\n' "$version")");
    const TestFolder stick;
    std::ostringstream out;
    runCheck(stick.path(), true, unit.site(), out, out);
    const nlohmann::json facts = nlohmann::json::parse(out.str())["facts"];
    EXPECT_EQ(facts["package_candidate"], "1.3.0");
    EXPECT_EQ(facts["package_plan"], "1.2.0 -> 1.4.0, would be installed");
    EXPECT_TRUE(std::filesystem::is_empty(unit.folder.path("root/tmp")));

    unit.replaceTool("apt-get", R"(case $* in *--print-uris*) echo "'http://mirror.invalid/InRelease' a 0 "; exit;; esac
        echo 'W: Failed to fetch http://mirror.invalid/InRelease  Could not resolve' >&2)");
    out.str("");
    EXPECT_EQ(runCheck(stick.path(), false, unit.site(), out, out), Report::STATUS_NOT_FIT);
    EXPECT_THAT(out.str(), HasSubstr("[mirror-silent]"));
    EXPECT_THAT(out.str(), HasSubstr("1.2.0 -> 1.3.0, would be installed, as of the last refresh"));
}

TEST_F(Verify, WritesNoRecordWhileTheNextRunGoesOn)
{
    unit.set("UNIT_UPDATER", "activating");
    EXPECT_EQ(record(Report::STATUS_UNCHECKED), "");
    EXPECT_THAT(unit.calls(), Not(Contains(StartsWith("dpkg --verify"))));
}

TEST_F(Verify, WritesNoRecordWhenTheNextRunBeginsMeanwhile)
{
    unit.replaceTool("dpkg", "echo UNIT_UPDATER=activating >>\"${0%/*}/../settings\"");
    EXPECT_EQ(record(Report::STATUS_UNCHECKED), "");
}

TEST_F(Verify, ReportHoldsWhatSupportNeedsAndNoLogin)
{
    unit.replaceTool("tar", "PATH=/bin:/usr/bin exec /bin/tar \"$@\"");
    unit.replaceTool("uname", "echo http://user:secret@mirror.invalid/");
    unit.folder.put("root/var/lib/harl-updater/2026-01-01_00-00-00.log", "http://user:secret@kept.invalid/\n");
    const TestFolder folder;
    const std::string file = folder.path("report.tar.gz");
    std::ostringstream out;
    std::ostringstream errors;
    EXPECT_EQ(runReport({file, folder.path(), false}, unit.site(), out, errors), Report::STATUS_FIT) << errors.str();
    EXPECT_THAT(out.str(), HasSubstr("README.txt says what is left out"));
    EXPECT_TRUE(std::filesystem::is_empty(unit.folder.path("root/tmp")));

    const auto shell = [](const std::string& line) {
        return runCommand({"sh", "-c", line}, {"PATH=/usr/bin:/bin"}, std::chrono::seconds(20)).output;
    };
    EXPECT_EQ(shell("tar -tzf " + file + " | sort | tr '\\n' ' '"),
              "harl-updater-report/ harl-updater-report/README.txt harl-updater-report/check.txt "
              "harl-updater-report/journal.txt harl-updater-report/kept-logs/ "
              "harl-updater-report/kept-logs/2026-01-01_00-00-00.log harl-updater-report/log.txt "
              "harl-updater-report/system.txt harl-updater-report/verify.txt ");
    const std::vector<std::string> calls = unit.calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& call) { return call.rfind("apt-get -c", 0) == 0; }),
              1);
    const std::string texts = shell("tar -xzOf " + file);
    for (const char* text :
         {"Outcome:  PASSED: updated", "The unit is well.", "http://(login)@mirror.invalid/",
          "http://(login)@kept.invalid/", "This update is NOT likely to do what it should", "# dpkg --audit"}) {
        EXPECT_THAT(texts, HasSubstr(text));
    }
    EXPECT_THAT(texts, Not(HasSubstr("secret@")));

    EXPECT_EQ(runReport({file + "2", folder.path("none"), false}, unit.site(), out, errors), Report::STATUS_FIT);
    EXPECT_THAT(shell("tar -xzOf " + file + "2 harl-updater-report/unit.txt"), HasSubstr("fit for an update"));

    EXPECT_EQ(runReport({file, folder.path(), false}, unit.site(), out, errors), Report::STATUS_UNCHECKED);
    EXPECT_THAT(errors.str(), HasSubstr("exists already; name another file"));
    EXPECT_EQ(runReport({folder.path("none/r.tar.gz"), folder.path(), false}, unit.site(), out, errors),
              Report::STATUS_UNCHECKED);
    EXPECT_THAT(errors.str(), HasSubstr("cannot be written"));
}

TEST(Check, OnAnotherMachineTheUnitIsOpen)
{
    const StandInUnit unit;
    unit.replaceTool("systemctl", "exit 1");
    const TestFolder stick;
    stick.makeFolder("debs/QUORB/armhf");
    std::ostringstream out;
    std::ostringstream errors;
    runCheck(stick.path(), true, unit.site(), out, errors);
    EXPECT_THAT(out.str(), HasSubstr("\"not-a-unit\""));
    EXPECT_THAT(unit.calls(), Not(Contains(StartsWith("ssh"))));
}

TEST(Check, RefusesAFolderThatIsNotThere)
{
    const StandInUnit unit;
    std::ostringstream out;
    std::ostringstream errors;
    EXPECT_EQ(runCheck("/nowhere", true, unit.site(), out, errors), Report::STATUS_UNCHECKED);
    EXPECT_EQ(nlohmann::json::parse(out.str())["command"], "check");
    EXPECT_EQ(errors.str(),
              "harl-updater-tool: \"/nowhere\" cannot be read: No such file or directory. Name the folder "
              "that the stick is mounted at, the one that holds \"debs\".\n");
}
