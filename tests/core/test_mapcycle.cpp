// The map-cycle file and the next map computed from the previous and the
// current map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreTestFixture.h"
#include "MapCycle.h"

namespace {

std::vector<std::string> entries(const MapCycle& cycle) {
  return std::vector<std::string>(cycle.getList().begin(), cycle.getList().end());
}

// Each test gets a fresh MapCycle; load writes the file and reads it in, so a test sets any cvar
// and maps only after load.
class MapCycleTest : public CoreTestFixture {
 protected:
  // Reads a map-cycle file with the given content into a fresh MapCycle.
  void load(const std::string& content) {
    eng().writeGameFile("mapcycle.txt", content);
    // The file read is the one the mapcyclefile cvar names under the game directory, so load only
    // reaches the text it wrote while that cvar names "mapcycle.txt".
    cycle.readInMapCycle();
  }

  MapCycle cycle;
};

struct NextMapCase {
  const char* name;
  std::string file;
  const char* previous;  // nullptr: only one map was played ("NONE")
  const char* current;
  const char* expected;
};

class NextMapTest : public MapCycleTest, public ::testing::WithParamInterface<NextMapCase> {};

TEST_P(NextMapTest, NextMapFollowsTheCycle) {
  const NextMapCase& c = GetParam();
  load(c.file);
  // setCurrentMap moves the old current map into the previous slot, so the previous map must be
  // set first and the current one second.
  if (c.previous != nullptr) {
    cycle.setCurrentMap(c.previous);
  }
  cycle.setCurrentMap(c.current);
  // The next map is computed here and stored; getNextMap only returns that stored result.
  cycle.calNextMap();
  EXPECT_EQ(std::string(cycle.getNextMap()), c.expected);
}

// map_b appears twice, so the previous map picks the occurrence: after map_c then map_b the second
// map_b is meant and map_d follows, after map_a then map_b it is map_c.
const std::string kRepeats = "map_a\nmap_b\nmap_c\nmap_b\nmap_d\n";
const std::string kThree = "map_a\nmap_b\nmap_c\n";

// A current map not in the list gives the first entry, names match whatever their case while the
// result keeps the file's spelling, and an empty list gives "NONE"; "ab\nx\n" yields no entries at
// all.
INSTANTIATE_TEST_SUITE_P(
    Cycles, NextMapTest,
    ::testing::Values(NextMapCase{"AfterCBComesD", kRepeats, "map_c", "map_b", "map_d"},
                      NextMapCase{"AfterABComesC", kRepeats, "map_a", "map_b", "map_c"},
                      NextMapCase{"FirstOccurrenceWins", kRepeats, nullptr, "map_b", "map_c"},
                      NextMapCase{"Wraps", kThree, "map_b", "map_c", "map_a"},
                      NextMapCase{"LastEntryAloneWraps", kThree, "map_x", "map_c", "map_a"},
                      NextMapCase{"NotInList", kThree, "map_a", "map_x", "map_a"},
                      NextMapCase{"OneEntry", "map_a\n", "map_a", "map_a", "map_a"},
                      NextMapCase{"OneEntryOtherMap", "map_a\n", nullptr, "map_q", "map_a"},
                      NextMapCase{"TwoEntriesWrap", "map_a\nmap_b\n", "map_a", "map_b", "map_a"},
                      NextMapCase{"CapitalsInFile", "DE_DUST\nDE_AZTEC\n", nullptr, "de_dust", "DE_AZTEC"},
                      NextMapCase{"CapitalsInName", "de_dust\nde_aztec\n", "DE_AZTEC", "DE_DUST", "de_aztec"},
                      NextMapCase{"EmptyFile", "", "map_a", "map_b", "NONE"},
                      NextMapCase{"NothingTaken", "ab\nx\n", nullptr, "map_b", "NONE"}),
    [](const ::testing::TestParamInfo<NextMapCase>& param) { return std::string(param.param.name); });

TEST_F(MapCycleTest, MissingFileGivesEmptyListAndNoNextMap) {
  load("de_dust\nde_aztec\n");
  cycle.setCurrentMap("de_dust");
  cycle.calNextMap();
  ASSERT_EQ(std::string(cycle.getNextMap()), "de_aztec");

  // The earlier good result must not survive: a missing file empties the list and resets the next
  // map to "NONE".
  eng().setCvar("mapcyclefile", "nothing_here.txt");
  cycle.readInMapCycle();
  cycle.calNextMap();
  EXPECT_TRUE(cycle.getList().empty());
  EXPECT_EQ(std::string(cycle.getNextMap()), "NONE");
}

TEST_F(MapCycleTest, PathIsGameDirAndMapcyclefile) {
  eng().setCvar("mapcyclefile", "cfg/rotation.txt");
  // The path is the game directory and the cvar's value joined with one '/'.
  StringEx path;
  cycle.getMapcycleFile(path);
  EXPECT_EQ(std::string(path), eng().gameDir() + "/cfg/rotation.txt");
}

TEST_F(MapCycleTest, CurrentAndPreviousFollowTheLevelStarts) {
  // Before any level start the current map reads "NONE".
  EXPECT_EQ(std::string(cycle.getCurMap()), "NONE");
  cycle.setCurrentMap("map_a");
  cycle.setCurrentMap("map_b");
  EXPECT_EQ(std::string(cycle.getPrevMap()), "map_a");
  EXPECT_EQ(std::string(cycle.getCurMap()), "map_b");
}

struct FileCase {
  const char* name;
  std::string content;
  std::vector<std::string> expected;
};

class MapCycleFileTest : public MapCycleTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(MapCycleFileTest, LinesBecomeEntries) {
  load(GetParam().content);
  EXPECT_EQ(entries(cycle), GetParam().expected);
}

// Longer than one 511-character read, so this line arrives as pieces of 511 and 89 characters.
const std::string kLong600(600, 'x');

INSTANTIATE_TEST_SUITE_P(
    Files, MapCycleFileTest,
    ::testing::Values(
        FileCase{"CrLf", "de_dust\r\nde_aztec\r\n", {"de_dust", "de_aztec"}},
        // Four characters with the line end are needed: "abc\n" is taken,
        // "ab\n" and a last "abc" without line end are not.
        FileCase{"ShortNames", "abc\nab\nx\nabcd\nabc", {"abc", "abcd"}},
        FileCase{"ShortNameCrLf", "ab\r\n", {"ab"}},
        FileCase{"LastLineWithoutLineEnd", "de_dust\nde_aztec", {"de_dust", "de_aztec"}},
        FileCase{"LastLineEndDoesNotRepeat", "de_dust\nde_aztec\n", {"de_dust", "de_aztec"}},
        FileCase{"FourBlanksStay", "    \nde_dust\n", {"    ", "de_dust"}},
        FileCase{"NoCommentSyntax", "// maps\nde_dust\n", {"// maps", "de_dust"}},
        FileCase{"TabsAndBlanksTrimmed", "\t de_dust \t\n", {"de_dust"}},
        // A 600-character line arrives as pieces of 511 and 89 characters.
        FileCase{"LongLineInPieces", kLong600 + "\nde_dust\n", {std::string(511, 'x'), std::string(89, 'x'), "de_dust"}}),
    [](const ::testing::TestParamInfo<FileCase>& param) { return std::string(param.param.name); });

// The second read must replace the first list, not append to it: only "cs_office" is left.
TEST_F(MapCycleTest, ReadingAgainReplacesTheList) {
  load("de_dust\nde_aztec\n");
  load("cs_office\n");
  EXPECT_EQ(entries(cycle), std::vector<std::string>{"cs_office"});
}

}  // namespace
