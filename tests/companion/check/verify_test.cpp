#include "check/check.h"
#include "findings.h"
#include "unit/standin.h"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;

namespace
{

/// A unit after an update that installed package 1.3.0 and board 2.2.0.
class Verify : public testing::Test
{
protected:
    Verify()
    {
        unit.replaceTool("dpkg", "exit 0");
        unit.replaceTool("journalctl", "exec /bin/cat '" GOLDEN_LOG_FOLDER "/package-and-board.log'");
        unit.set("BOARD_INSTALLED", "2.2.0");
        installed("1.3.0");
    }

    void installed(const std::string& version) const
    {
        unit.replaceTool("dpkg-query",
                         "case $2 in *Version*) printf " + version + R"(;; *Conffiles*) echo; echo ' /etc/a.conf 0';;
            *Status-Abbrev*) printf 'ii \tsolvik4-rh\n';; *) [ "$3" = solvik4-rh ] && printf installed;; esac)");
    }

    std::string record() const
    {
        std::ostringstream out;
        runVerify({false, true}, unit.site(), out);
        return out.str();
    }

    StandInUnit unit;
};

} // namespace

TEST_F(Verify, UnitAsTheRunLeftItIsWell)
{
    EXPECT_EQ(record(), "verify: the unit is well\n");
    std::ostringstream out;
    EXPECT_EQ(runVerify({}, unit.site(), out), Report::STATUS_FIT);
    EXPECT_THAT(out.str(), HasSubstr("The unit is well.\n"));
}

TEST_F(Verify, BoardThatKeptItsOldVersionIsFound)
{
    unit.set("BOARD_INSTALLED", "2.1.0");
    EXPECT_EQ(record(), "verify: the unit is not well: board-version-old\n");
}

TEST_F(Verify, PackageThatKeptItsOldVersionIsFound)
{
    installed("1.2.0");
    EXPECT_EQ(record(), "verify: the unit is not well: package-version\n");
}

TEST_F(Verify, DamagedFilesAreFoundButChangedConfigurationIsNot)
{
    unit.replaceTool("dpkg", "echo '??5?????? c /etc/a.conf'; exit 1");
    EXPECT_EQ(record(), "verify: the unit is well\n");
    unit.replaceTool("dpkg", "echo '??5??????   /usr/bin/harl'; echo 'missing     /usr/lib/x'; exit 1");
    EXPECT_EQ(record(), "verify: the unit is not well: package-files\n");
}

TEST_F(Verify, UnfinishedInstallationIsFound)
{
    unit.put("var/lib/dpkg/updates/0001", "");
    EXPECT_EQ(record(), "verify: the unit is not well: package-half-configured\n");
}

TEST_F(Verify, KeptConfigurationIsAWarning)
{
    unit.put("etc/a.conf.dpkg-dist", "");
    std::ostringstream out;
    EXPECT_EQ(runVerify({true, false}, unit.site(), out), Report::STATUS_FIT);
    EXPECT_EQ(nlohmann::json::parse(out.str())["findings"][0]["check"], "configuration-kept");
}

TEST_F(Verify, ApplicationThatDoesNotRunIsFound)
{
    unit.replaceTool("systemctl", R"(printf 'Id=harl.service\nLoadState=loaded\nActiveState=failed\n\n')");
    EXPECT_EQ(record(), "verify: the unit is not well: application\n");
}

TEST_F(Verify, WithoutAJournalWhatWasToBeInstalledIsOpen)
{
    unit.replaceTool("journalctl", "exit 0");
    EXPECT_EQ(record(), "verify: not everything could be checked: last-run\n");
}

TEST(Check, TellsWhatWouldHappen)
{
    const StandInUnit unit;
    const TestFolder stick;
    stick.makeFolder("debs/QUORB/armhf/quorb2.2.0");
    std::ostringstream out;
    std::ostringstream errors;
    EXPECT_EQ(runCheck(stick.path(), true, unit.site(), out, errors), Report::STATUS_NOT_FIT); // no files to upload
    const nlohmann::json facts = nlohmann::json::parse(out.str())["facts"];
    EXPECT_EQ(facts["package_plan"], "1.2.0 -> 1.3.0, would be installed");
    EXPECT_EQ(facts["board_plan"], "2.1.0 -> 2.2.0, would be installed");
    EXPECT_EQ(facts["shortest_s"], 780 + 30 + 10);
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
    EXPECT_EQ(record(), "");
}

TEST_F(Verify, WritesNoRecordWhenTheNextRunBeginsMeanwhile)
{
    unit.replaceTool("dpkg", "echo UNIT_UPDATER=activating >>\"${0%/*}/../settings\"");
    EXPECT_EQ(record(), "");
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
    EXPECT_THAT(texts, testing::Not(HasSubstr("secret@")));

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
    EXPECT_THAT(unit.calls(), testing::Not(testing::Contains(testing::StartsWith("ssh"))));
    EXPECT_EQ(runCheck(stick.path("nowhere"), false, unit.site(), out, errors), Report::STATUS_UNCHECKED);
}
