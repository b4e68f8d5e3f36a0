// The README's examples, run as a reader pastes them: every `sh` block of the programs'
// sections, in the README's order, with the built programs first on PATH, one temporary
// gateway directory, and faultrelay's fixed folders those of a temporary root
// (tests/reporter_namespace.sh), its events going to the local event receiver.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "testing/event_receiver.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace {

using testing_support::EventReceiver;
using testing_support::JsonMemberText;
using testing_support::ProcessResult;

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";
const std::set<std::string> kProgramSections = {"dropslot", "spoolpeek", "faultrelay", "calmexec"};

struct Example {
  std::string section;
  std::string script;
};

// The ```sh blocks under the headings "## dropslot", "## spoolpeek", ...
std::vector<Example> ProgramExamples(const std::string& readme_path) {
  std::ifstream in(readme_path);
  EXPECT_TRUE(in) << "cannot read " << readme_path;
  std::vector<Example> examples;
  std::string section, line;
  bool in_block = false;
  while (std::getline(in, line)) {
    if (in_block) {
      if (line == "```")
        in_block = false;
      else
        examples.back().script += line + "\n";
    } else if (line.starts_with("## ")) {
      section = line.substr(3);
    } else if (line == "```sh" && kProgramSections.contains(section)) {
      in_block = true;
      examples.push_back({section, ""});
    }
  }
  return examples;
}

// Runs one example under bash -e -o pipefail in the working folder work, where the files that
// the examples name exist: the backup log that faultrelay's example sends.
ProcessResult RunExample(const Example& example, const testing_support::TempDir& root, const std::string& work) {
  const char* kPrepareAndRun =
      "mkdir -p /var/log && echo 'backup: disk full' >/var/log/backup.log && cd \"$1\" && "
      "exec bash -e -o pipefail -c \"$2\"";
  return testing_support::RunProcess(
      {"/usr/bin/unshare", "-m", REPORTER_NAMESPACE_SCRIPT, "/bin/bash", "-c", kPrepareAndRun, "readme", work,
       example.script},
      {"ROOT=" + root.path(), "PATH=" BIN_DIR ":/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
       "KRX_MESSAGE_GATEWAY_DIR=" + root.Join("gw")},
      "");
}

TEST(ReadmeExamplesTest, EveryProgramsExamplesRunAsPasted) {
  const std::vector<Example> examples = ProgramExamples(README_PATH);
  std::set<std::string> sections;
  for (const Example& example : examples) sections.insert(example.section);
  ASSERT_EQ(sections, kProgramSections);

  EventReceiver receiver(kKey);
  testing_support::TempDir root;
  for (const char* d : {"share", "var", "work"}) ASSERT_EQ(mkdir(root.Join(d).c_str(), 0755), 0);
  testing_support::WriteFileOrDie(root.Join("share/sentry.scripts"), receiver.Dsn("42") + "\n");
  testing_support::WriteFileOrDie(root.Join("var/.sentry_tags"), "{}");

  // The cgroups and kernel-container backends would change the host's limits.
  const ProcessResult show = testing_support::RunProcess({BIN_DIR "/calmexec", "show"});
  const bool calmexec_only_renices = show.out == "nice\n";

  std::string listing;
  for (const Example& example : examples) {
    if (example.section == "calmexec" && !calmexec_only_renices) {
      std::cout << "calmexec's example left out: this host's backend is " << show.out;
      continue;
    }
    const ProcessResult r = RunExample(example, root, root.Join("work"));
    EXPECT_EQ(r.exit_code, 0) << "the example of " << example.section << " fails:\n"
                              << example.script << "standard output:\n"
                              << r.out << "standard error:\n"
                              << r.err;
    if (example.section == "spoolpeek") listing = r.out;
  }

  EXPECT_NE(listing.find("scan-finished"), std::string::npos) << "spoolpeek shows not dropslot's message:\n" << listing;
  const auto events = receiver.Events();
  ASSERT_EQ(events.size(), 2u) << ::testing::PrintToString(receiver.Problems());
  EXPECT_NE(events[0].payload.find("/srv/app"), std::string::npos) << events[0].payload;
  EXPECT_EQ(JsonMemberText(events[1].payload, "logentry.formatted"), "backup failed");
  EXPECT_EQ(JsonMemberText(events[1].payload, "extra.log"), "backup: disk full\n");
}

}  // namespace
