// The region file: scanning, normalising, sorting and the rewrite, on real
// files in a scratch working directory.
#include <sys/stat.h>

#include "tests/support/fixtures.h"

using RegionFileTest = RegionDirTest;

struct FileCase {
    const char* Why;
    std::string Input;     // region/region.txt before the start
    std::string Expected;  // the file after LoadRegionFile
    // Counted by walking the ring forward from the sentinel, so a broken link shows up here as
    // well.
    int Records;           // records in the ring
};

// Each case is loaded twice. The first load checks the rewritten bytes and the ring size. The
// second load reads that rewritten file back and must write the same bytes, so the normalised form
// is a fixed point. FreeRegionList after each load makes every load start from an empty ring, and
// no records carry over into the next case.
static void RunFileCases(RegionDirTest* test, const std::vector<FileCase>& cases) {
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.Why);
        test->WriteFile(c.Input);
        LoadRegionFile();
        std::string first = RegionDirTest::ReadFile();
        EXPECT_EQ(first, c.Expected) << "input: " << c.Input;
        EXPECT_EQ(RegionDirTest::CountRing(), c.Records);
        FreeRegionList();
        // The rewritten file reads back to itself.
        LoadRegionFile();
        EXPECT_EQ(RegionDirTest::ReadFile(), first);
        FreeRegionList();
    }
}

// Fields are read as temperature min, RH min, temperature max, RH max, mode, dew point min, dew
// point max and three colour bytes. Each min/max pair comes out ordered, and each value is held to
// a range: temperature -30 to 50, RH 0 to 100, mode 0 to 3, dew point -40 to 36 and colour 0 to
// 255. In the hot row, 60 becomes 50 and -40 becomes -30, which ordered give -30,50. The odd row
// shows NaN landing on the lower limit of its field.
TEST_F(RegionFileTest, RewritesEachLineOrderedAndClamped) {
    RunFileCases(
        this,
        {
            {"pairs ordered, six decimals", "office 30,70,10,40,1,15,5,255,0,0\n",
             "office 10.000000,40.000000,30.000000,70.000000,1,5.000000,15.000000,255,0,0\n", 1},
            {"every value above and below its range", "hot 60,120,-40,-5,7,50,-60,300,-1,256\n",
             "hot -30.000000,0.000000,50.000000,100.000000,3,-40.000000,36.000000,255,0,255\n", 1},
            {"limits themselves kept, mode below 0", "edge 50,0,-30,100,-1,36,-40,255,0,0\n",
             "edge -30.000000,0.000000,50.000000,100.000000,0,-40.000000,36.000000,255,0,0\n", 1},
            {"spaces after commas and before the first number", "sp   1, 2,\t3,  4, 2, 5, 6, 7, 8, 9\r\n",
             "sp 1.000000,2.000000,3.000000,4.000000,2,5.000000,6.000000,7,8,9\n", 1},
            {"infinities, nan and numbers too large for their type",
             "odd inf,nan,-inf,1e999,99999999999,nan,0,-99999999999,0,0\n",
             "odd -30.000000,0.000000,50.000000,100.000000,3,-40.000000,0.000000,0,0,0\n", 1},
            {"last line without newline", "a 1,2,3,4,0,5,6,7,8,9\nb 11,12,13,14,1,15,16,17,18,19",
             "a 1.000000,2.000000,3.000000,4.000000,0,5.000000,6.000000,7,8,9\n"
             "b 11.000000,12.000000,13.000000,14.000000,1,15.000000,16.000000,17,18,19\n",
             2},
            {"empty file", "", "", 0},
            {"blank lines only", "\n  \n\t\n", "", 0},
        });
}

// Conversion stops at the first field that does not convert, and scanning resumes there, so the
// rest of the line becomes the next record's name. Each later blank-separated word that is not a
// number starts a record of its own. Unconverted fields keep the previous record's values, or 0 on
// the first record. In the b row, 11 and 12 convert and a's 3 and 4 are kept, so ordering gives
// 3,4,11,12; x then copies b.
TEST_F(RegionFileTest, UnconvertedNumbersKeepThePreviousValuesAndRestBecomesAName) {
    RunFileCases(
        this, {
                  {"first line: unconverted fields are 0, the rest of the line is the next name",
                   "office 30,70,abc,40,1,15,5,255,0,0\nhome 1,2,3,4,0,5,6,7,8,9\n",
                   "abc,40,1,15,5,255,0,0 0.000000,0.000000,30.000000,70.000000,0,0.000000,0.000000,0,0,0\n"
                   "home 1.000000,2.000000,3.000000,4.000000,0,5.000000,6.000000,7,8,9\n"
                   "office 0.000000,0.000000,30.000000,70.000000,0,0.000000,0.000000,0,0,0\n",
                   3},
                  {"later line: unconverted fields keep the previous line's values",
                   "a 1,2,3,4,1,5,6,7,8,9\nb 11,12,x\n",
                   "a 1.000000,2.000000,3.000000,4.000000,1,5.000000,6.000000,7,8,9\n"
                   "b 3.000000,4.000000,11.000000,12.000000,1,5.000000,6.000000,7,8,9\n"
                   "x 3.000000,4.000000,11.000000,12.000000,1,5.000000,6.000000,7,8,9\n",
                   3},
                  {"missing comma stops the record where the number ended", "c 1;2,3,4,0,5,6,7,8,9\n",
                   ";2,3,4,0,5,6,7,8,9 0.000000,0.000000,1.000000,0.000000,0,0.000000,0.000000,0,0,0\n"
                   "c 0.000000,0.000000,1.000000,0.000000,0,0.000000,0.000000,0,0,0\n",
                   2},
                  {"nothing but punctuation ends, one record per word", "x ,,,,\n,,\n",
                   ",, 0.000000,0.000000,0.000000,0.000000,0,0.000000,0.000000,0,0,0\n"
                   ",,,, 0.000000,0.000000,0.000000,0.000000,0,0.000000,0.000000,0,0,0\n"
                   "x 0.000000,0.000000,0.000000,0.000000,0,0.000000,0.000000,0,0,0\n",
                   3},
                  {"name at the end of the file without numbers", "a 1,2,3,4,1,5,6,7,8,9\nlast",
                   "a 1.000000,2.000000,3.000000,4.000000,1,5.000000,6.000000,7,8,9\n"
                   "last 1.000000,2.000000,3.000000,4.000000,1,5.000000,6.000000,7,8,9\n",
                   2},
              });
}

// The file is written in ascending byte order of names, with equal names in input order, and the
// ring holds the same records in reverse. Walking forward from the sentinel gives the second b
// line (Red 2), then the first b line (Red 1), then a.
TEST_F(RegionFileTest, SortsFileAscendingAndRingDescendingKeepingEqualNamesInFileOrder) {
    WriteFile("b 1,1,1,1,0,1,1,1,0,0\na 2,2,2,2,0,2,2,2,0,0\nb 3,3,3,3,0,3,3,2,0,0\n");
    LoadRegionFile();
    EXPECT_EQ(ReadFile(),
              "a 2.000000,2.000000,2.000000,2.000000,0,2.000000,2.000000,2,0,0\n"
              "b 1.000000,1.000000,1.000000,1.000000,0,1.000000,1.000000,1,0,0\n"
              "b 3.000000,3.000000,3.000000,3.000000,0,3.000000,3.000000,2,0,0\n");
    std::vector<CWarningRegion*> ring = Ring();
    ASSERT_EQ(ring.size(), 3u);
    EXPECT_STREQ(ring[0]->Name, "b");
    EXPECT_EQ(ring[0]->Red, 2) << "the second b line comes first in the ring";
    EXPECT_STREQ(ring[1]->Name, "b");
    EXPECT_EQ(ring[1]->Red, 1);
    EXPECT_STREQ(ring[2]->Name, "a");
    FreeRegionList();

    // Byte-wise order: upper case before lower, a prefix before its
    // extensions, bytes above 0x7F after ASCII.
    WriteFile(
        "abc 0,0,0,0,0,0,0,0,0,0\n\x82\xa0 0,0,0,0,0,0,0,0,0,0\nab 0,0,0,0,0,0,0,0,0,0\n"
        "Z 0,0,0,0,0,0,0,0,0,0\na 0,0,0,0,0,0,0,0,0,0\nab 0,0,0,0,0,0,0,0,0,0\n");
    LoadRegionFile();
    // Names compare as unsigned bytes and the ring runs descending. The name led by 0x82 comes
    // first, and a longer name precedes its prefix (abc, ab, a). Z (0x5A) comes last, after every
    // lower-case name.
    std::vector<std::string> expected = {"\x82\xa0", "abc", "ab", "ab", "a", "Z"};
    EXPECT_EQ(RingNames(), expected);
}

// The file orders these names by lead byte, 0x83, 0x95 then 0xB5, and the ring reverses that. Both
// must hold the input bytes unchanged, so a 0x5C trail byte must not be treated as an escape or a
// separator.
TEST_F(RegionFileTest, KeepsCp932NamesByteForByte) {
    // ソフト and 表示 carry 0x5C ('\') as a trail byte; ｵﾌｨｽ is half-width.
    const std::string soft = "\x83\x5c\x83\x74\x83\x67";
    const std::string hyouji = "\x95\x5c\x8e\xa6";
    const std::string office = "\xb5\xcc\xa8\xbd";
    WriteFile(office + " 1,2,3,4,0,5,6,7,8,9\n" + hyouji + " 1,2,3,4,0,5,6,7,8,9\n" + soft +
              " 1,2,3,4,0,5,6,7,8,9\n");
    LoadRegionFile();
    const std::string values = " 1.000000,2.000000,3.000000,4.000000,0,5.000000,6.000000,7,8,9\n";
    EXPECT_EQ(ReadFile(), soft + values + hyouji + values + office + values);
    std::vector<std::string> ring = {office, hyouji, soft};
    EXPECT_EQ(RingNames(), ring);
}

// Names are cut to at most 259 bytes, and the cut-off rest of the word does not become another
// record. 130 double-byte characters make 260 bytes, and cutting at 259 would leave a lone lead
// byte, so only 129 characters (258 bytes) are kept.
TEST_F(RegionFileTest, OverlongNamesAreCutWithoutSplittingACharacter) {
    struct {
        const char* Why;
        std::string Name;
        std::string Kept;
    } cases[] = {
        {"259 bytes fit", std::string(259, 'n'), std::string(259, 'n')},
        {"300 single bytes", std::string(300, 'n'), std::string(259, 'n')},
        {"260 bytes of double-byte characters",
         [] {
             std::string s;
             for (int i = 0; i < 130; ++i) s += "\x82\xa0";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 129; ++i) s += "\x82\xa0";
             return s;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Why);
        WriteFile(c.Name + " 10,40,30,70,1,5,15,255,0,0\n");
        LoadRegionFile();
        std::vector<CWarningRegion*> ring = Ring();
        ASSERT_EQ(ring.size(), 1u) << "one record per line";
        EXPECT_EQ(std::string(ring[0]->Name), c.Kept);
        // The third and eighth fields still land in TempMax and Red, so dropping the cut bytes
        // does not shift the fields.
        EXPECT_EQ(ring[0]->TempMax, 30.0) << "the numbers after the name still convert";
        EXPECT_EQ(ring[0]->Red, 255);
        FreeRegionList();
    }
}

// A missing region/region.txt is created as an empty file and gives an empty ring; the second half
// removes region/ itself.
TEST_F(RegionFileTest, MissingFileIsCreatedEmpty) {
    ASSERT_FALSE(std::filesystem::exists("region/region.txt"));
    LoadRegionFile();
    EXPECT_TRUE(std::filesystem::exists("region/region.txt"));
    EXPECT_EQ(std::filesystem::file_size("region/region.txt"), 0u);
    EXPECT_EQ(CountRing(), 0);

    // Without the folder nothing can be created; the ring stays empty.
    std::filesystem::remove_all("region");
    LoadRegionFile();
    EXPECT_FALSE(std::filesystem::exists("region"));
    EXPECT_EQ(CountRing(), 0);
}

// A changed inode shows the file was replaced by a new one, not rewritten in place.
TEST_F(RegionFileTest, RewriteReplacesTheFileThroughATemporaryOne) {
    WriteFile("b 1,2,3,4,0,5,6,7,8,9\na 1,2,3,4,0,5,6,7,8,9\n");
    struct stat before {};
    ASSERT_EQ(stat("region/region.txt", &before), 0);
    LoadRegionFile();
    struct stat after {};
    ASSERT_EQ(stat("region/region.txt", &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "a new file renamed over the old one";
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator("region"))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"region.txt"}) << "no temporary file left";
    FreeRegionList();

    // When the temporary file cannot be made, the file stays as it was and
    // the ring is still sorted.
    const std::string original = "b 1,2,3,4,0,5,6,7,8,9\na 1,2,3,4,0,5,6,7,8,9\n";
    WriteFile(original);
    // A directory at the temporary file's path makes creating the temporary file fail.
    std::filesystem::create_directory("region/region.txt.tmp");
    LoadRegionFile();
    EXPECT_EQ(ReadFile(), original);
    EXPECT_EQ(RingNames(), (std::vector<std::string>{"b", "a"}));
}

// CWarningRegionSum grows by sizeof(CWarningRegion) for each record made and shrinks by as much
// for each record freed. BaseSum was taken after SetUp made the sentinel, so three records add
// exactly three sizes. Freeing them returns the sum to BaseSum and leaves the sentinel linked to
// itself both ways.
TEST_F(RegionFileTest, CountsEveryRecordAndFreesAllButTheSentinel) {
    WriteFile("a 0,0,0,0,0,0,0,0,0,0\nb 0,0,0,0,0,0,0,0,0,0\nc 0,0,0,0,0,0,0,0,0,0\n");
    LoadRegionFile();
    const int size = static_cast<int>(sizeof(CWarningRegion));
    EXPECT_EQ(CWarningRegionSum, BaseSum + 3 * size);
    FreeRegionList();
    EXPECT_EQ(CWarningRegionSum, BaseSum);
    CWarningRegion* sentinel = pMain->pWarningRegion;
    EXPECT_EQ(sentinel->pNext, sentinel);
    EXPECT_EQ(sentinel->pPrev, sentinel);
    FreeRegionList();  // an empty ring stays empty
    EXPECT_EQ(CountRing(), 0);
}
