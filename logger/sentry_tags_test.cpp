/*
 * Tests LoadSentryTags against an in-memory filesystem, with a Logger writing into out_. Both the
 * returned map and the error lines can therefore be checked. Load rewrites /tags with truncation
 * before each read, so each call sees only its own content. The cases cover value conversion and
 * reserved names, null files, a missing file and content that is not a JSON object.
 */
#include "logger/sentry_tags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fs/mem_filesystem.h"

namespace logger {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Pair;
using Tags = std::map<std::string, std::string>;

class LoadSentryTagsTest : public ::testing::Test {
 protected:
  Tags Load(const std::string& content) {
    WriteAll(content);
    return LoadSentryTags("/tags", *fs_, log_);
  }
  void WriteAll(const std::string& content) {
    auto f = fs_->OpenFile("/tags", base::kWriteOnly | base::kCreate | base::kTruncate, 0644);
    ASSERT_TRUE(f.has_value());
    ASSERT_TRUE(base::WriteAll(**f, content).ok());
    ASSERT_TRUE((*f)->Close().ok());
  }

  std::unique_ptr<base::FileSystem> fs_ = base::NewMemFileSystem();
  base::StringWriter out_;
  // Default settings log at info and above with sampling of 25 per second, far above the single
  // line each case expects.
  Logger log_{LoggerSettings{}, {&out_}};
};

TEST_F(LoadSentryTagsTest, ValuesBecomeTextAndReservedNamesAreDropped) {
  Tags tags = Load(R"({"name": "x", "version": "1", "firewall": "f", "strategy": "s", "Name": "kept",
                       "env": "prod", "build": 42, "big": 1000000, "mid": 123456, "small": 0.0001,
                       "tiny": 0.00001, "frac": 2.5, "neg": -1234567, "none": null, "yes": true, "no": false,
                       "list": [1, "a", [true]], "obj": {"b": 1, "a": "x", "c": {"z": null}}})");
  // The numbers trace NumberText: 1000000 gives 1e+06, 0.00001 gives 1e-05 and -1234567 gives
  // -1.234567e+06, while 123456 and 0.0001 stay plain. Nested object members are sorted, and a
  // nested null leaves nothing after its colon.
  EXPECT_EQ(tags, (Tags{{"Name", "kept"},
                        {"env", "prod"},
                        {"build", "42"},
                        {"big", "1e+06"},
                        {"mid", "123456"},
                        {"small", "0.0001"},
                        {"tiny", "1e-05"},
                        {"frac", "2.5"},
                        {"neg", "-1.234567e+06"},
                        {"none", ""},
                        {"yes", "true"},
                        {"no", "false"},
                        {"list", "[1 a [true]]"},
                        {"obj", "map[a:x b:1 c:map[z:]]"}}));
  EXPECT_EQ(out_.bytes(), "");
}

TEST_F(LoadSentryTagsTest, NullGivesNothingAndNoLine) {
  // Whitespace around null still parses to a null document, which gives an empty map silently.
  EXPECT_THAT(Load(" null \n"), IsEmpty());
  EXPECT_EQ(out_.bytes(), "");
}

TEST_F(LoadSentryTagsTest, MissingFileIsOneErrorLine) {
  EXPECT_THAT(LoadSentryTags("/absent", *fs_, log_), IsEmpty());
  // The error text must mention the absent path, matched loosely because its wording comes from
  // the filesystem.
  EXPECT_THAT(out_.bytes(), MatchesRegex("[^\t]+\tERROR\tFailed to read sentry tags file\t"
                                         "\\{\"path\": \"/absent\", \"error\": \"[^\"]*/absent[^\"]*\"\\}\n"));
}

TEST_F(LoadSentryTagsTest, ContentThatIsNoObjectIsOneParseLine) {
  // An array, invalid JSON, empty content, a bare string and trailing data after an object each
  // give an empty map and exactly one parse line.
  for (const char* content : {"[1, 2]", "not json", "", "\"text\"", "{\"a\": 1} trailing"}) {
    // Cleared per case so the line count below covers only this content.
    out_.clear();
    EXPECT_THAT(Load(content), IsEmpty()) << content;
    EXPECT_THAT(out_.bytes(), HasSubstr("\tERROR\tFailed to parse sentry tags JSON\t{\"path\": \"/tags\", \"error\": "))
        << content;
    EXPECT_EQ(std::count(out_.bytes().begin(), out_.bytes().end(), '\n'), 1);
  }
}

}  // namespace
}  // namespace logger
