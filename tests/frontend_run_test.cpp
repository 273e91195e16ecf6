// The text front end as a user meets it: pebblesim in a fresh directory, keys
// from a script, the text screen read back cell by cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using harness::textscreen;

const fs::path VIEW_FIXTURES = fs::path(TEST_FIXTURES) / "view";

struct outcome {
    harness::run run;
    std::vector<textscreen> screens;
};

outcome runkeys(const harness::tempdir& dir, const std::string& keys, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--keys", keys};
    args.insert(args.end(), more.begin(), more.end());
    outcome o;
    o.run = harness::runsim(dir.path, args);
    for (const auto& p : o.run.screens)
        if (p.filename().string().find("-text.json") != std::string::npos) o.screens.push_back(harness::readtext(p));
    return o;
}

std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// ---- the expected screen ------------------------------------------------

struct cellexp {
    std::string ch = " ";
    int attr = 0;
};

struct model {
    std::vector<std::vector<cellexp>> cells;
    int col = 1, row = 1;
    explicit model(int clear) : cells(25, std::vector<cellexp>(80, cellexp{" ", clear})) {}
    // UTF-8 text from column col of row, one cell a character.
    void put(int r, int c, const std::string& text, int attr) {
        for (size_t i = 0; i < text.size();) {
            size_t n = 1;
            while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
            cells[r - 1][c - 1] = {text.substr(i, n), attr};
            i += n;
            ++c;
        }
    }
};

struct titleline {
    int row, col;
    const char* text;
    int colour;
};

const titleline TITLE_LINES[] = {
    {8, 29, "... Proudly Present ...", 0x01},
    {10, 34, "EMBERS RONDO!", 0x09},
    {13, 30, "1) Start Embers Rondo", 0x03},
    {14, 29, "2) Notes about this demo", 0x03},
    {15, 31, "3) View the VKT ANSI", 0x03},
    {16, 34, "4) Exit to DOS", 0x03},
    {19, 15, "Select an option with numeric keypad or cursor keys", 0x0F},
    {24, 33, "Pebblejoiner 2.0", 0x0F},
};

// The title as drawn on a screen cleared in clear. Each line's leading
// spaces are written in its colour; the logo rows are checked by their rules
// instead, so they are taken from the screen.
model titlemodel(const textscreen& s, int clear) {
    model m(clear);
    int bg = clear & 0x70;
    for (const auto& l : TITLE_LINES) m.put(l.row, 1, std::string(static_cast<size_t>(l.col - 1), ' ') + l.text, bg | l.colour);
    for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 80; ++c) m.cells[r - 1][c - 1] = {s.text(r, c, 1), s.attr(r, c)};
    m.col = 49;
    m.row = 24;
    return m;
}

// The marks on row, and the rows erased before with their black "s" left.
void addmarks(model& m, int row, const std::vector<int>& erased, int clear) {
    int bg = clear & 0x70;
    for (int r : erased) {
        m.put(r, 20, "     ", bg);
        m.put(r, 57, "     ", bg);
        m.put(r, 62, "s", bg);
    }
    m.put(row, 20, "QXL ►", bg | 0x0F);
    m.put(row, 57, "◄ QXL", bg | 0x0F);
    m.put(row, 62, "s", bg);
    m.col = 63;
    m.row = row;
}

void expectscreen(const textscreen& s, const model& m, const std::string& what) {
    int wrong = 0;
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) {
            const cellexp& e = m.cells[r - 1][c - 1];
            if (s.text(r, c, 1) != e.ch || s.attr(r, c) != e.attr) {
                if (++wrong <= 5)
                    ADD_FAILURE() << what << ": column " << c << ", row " << r << " is '" << s.text(r, c, 1) << "' "
                                  << std::hex << s.attr(r, c) << ", not '" << e.ch << "' " << e.attr;
            }
        }
    EXPECT_EQ(wrong, 0) << what;
    EXPECT_EQ(s.col, m.col) << what << ": cursor column";
    EXPECT_EQ(s.row, m.row) << what << ": cursor row";
}

// The logo's rules: rows 1 to 6, light red, the six double-line pieces and
// spaces only, all within columns 26 to 55, something in each letter cell,
// and every piece's lines meeting a neighbour's, so that the outlines close.
void expectlogo(const textscreen& s, int clear) {
    struct arms {
        bool left, right, up, down;
    };
    const std::map<std::string, arms> pieces = {
        {"╔", {false, true, false, true}}, {"╗", {true, false, false, true}}, {"╚", {false, true, true, false}},
        {"╝", {true, false, true, false}}, {"═", {true, true, false, false}}, {"║", {false, false, true, true}},
    };
    auto at = [&](int r, int c) -> arms {
        if (r < 1 || r > 6 || c < 1 || c > 80) return {};
        auto it = pieces.find(s.text(r, c, 1));
        return it == pieces.end() ? arms{} : it->second;
    };
    int red = (clear & 0x70) | 0x0C;
    int in_cell[3] = {0, 0, 0};
    for (int r = 1; r <= 6; ++r) {
        int last = 0;
        for (int c = 1; c <= 80; ++c) {
            std::string ch = s.text(r, c, 1);
            if (ch == " ") continue;
            ASSERT_TRUE(pieces.count(ch)) << "'" << ch << "' in the logo at column " << c << ", row " << r;
            ASSERT_TRUE(c >= 26 && c <= 55) << "logo glyph outside its block at column " << c << ", row " << r;
            ++in_cell[(c - 26) / 10];
            last = c;
            arms a = at(r, c);
            EXPECT_EQ(a.right, at(r, c + 1).left) << "open outline at column " << c << ", row " << r;
            EXPECT_EQ(a.left, at(r, c - 1).right) << "open outline at column " << c << ", row " << r;
            EXPECT_EQ(a.down, at(r + 1, c).up) << "open outline at column " << c << ", row " << r;
            EXPECT_EQ(a.up, at(r - 1, c).down) << "open outline at column " << c << ", row " << r;
        }
        ASSERT_GT(last, 0) << "logo row " << r << " is empty";
        for (int c = 1; c <= 80; ++c) EXPECT_EQ(s.attr(r, c), c <= last ? red : clear) << "column " << c << ", row " << r;
    }
    for (int k = 0; k < 3; ++k) EXPECT_GT(in_cell[k], 0) << "letter cell " << k + 1 << " is empty";
}

int marksrow(const textscreen& s) {
    for (int r = 13; r <= 16; ++r)
        if (s.text(r, 20, 5) == "QXL ►" && s.text(r, 57, 5) == "◄ QXL") return r;
    return 0;
}

// ---- the title screen and the marks --------------------------------------

TEST(Title, FirstDrawingIsRightCellByCell) {
    harness::tempdir dir;
    auto o = runkeys(dir, "4");
    ASSERT_EQ(o.screens.size(), 2u);
    expectlogo(o.screens[0], 0x07);
    model m = titlemodel(o.screens[0], 0x07);
    addmarks(m, 13, {}, 0x07);
    expectscreen(o.screens[0], m, "the menu at start");
}

TEST(Title, IsRedrawnByABreakAtTheMenuWithoutMarks) {
    harness::tempdir dir;
    // The marks leave colour 0 in force: the redrawn screen is cleared black
    // on black, and the selection comes back on the row it was on.
    auto o = runkeys(dir, "down break x 4");
    ASSERT_EQ(o.screens.size(), 5u);
    expectlogo(o.screens[2], 0x00);
    expectscreen(o.screens[2], titlemodel(o.screens[2], 0x00), "the title after a break");
    model m = titlemodel(o.screens[3], 0x00);
    addmarks(m, 14, {}, 0x00);
    expectscreen(o.screens[3], m, "the marks after the next key");
    EXPECT_EQ(o.run.code, 0);
}

TEST(Title, KeepsTheBackgroundFoundAtStart) {
    harness::tempdir dir;
    // A blinking yellow on blue prompt: the blink goes, the blue stays under
    // every colour of the title and the marks.
    auto o = runkeys(dir, "4", {"--colour", "9e"});
    ASSERT_EQ(o.screens.size(), 2u);
    expectlogo(o.screens[0], 0x1E);
    model m = titlemodel(o.screens[0], 0x1E);
    addmarks(m, 13, {}, 0x1E);
    expectscreen(o.screens[0], m, "the menu on blue");
    EXPECT_EQ(o.screens[1].attr(1, 1), 0x1F) << "the goodbye clears white on blue";
}

TEST(Menu, MarksMoveOnEachRowAndWrap) {
    harness::tempdir dir;
    auto o = runkeys(dir, "down down down down up 4");
    ASSERT_EQ(o.screens.size(), 7u);
    const int rows[] = {13, 14, 15, 16, 13, 16};
    std::vector<int> seen;
    for (int k = 0; k < 6; ++k) {
        model m = titlemodel(o.screens[k], 0x07);
        std::vector<int> erased;
        for (int r : seen)
            if (r != rows[k]) erased.push_back(r);
        addmarks(m, rows[k], erased, 0x07);
        expectscreen(o.screens[k], m, "after " + std::to_string(k) + " moves");
        if (std::find(seen.begin(), seen.end(), rows[k]) == seen.end()) seen.push_back(rows[k]);
    }
}

// ---- the keys -------------------------------------------------------------

enum class result { row, notes, picture, goodbye, start };

struct keycase {
    const char* name;
    const char* keys;
    result what;
    int row = 0;  // for result::row: the selected row afterwards
};

void PrintTo(const keycase& c, std::ostream* os) { *os << c.name << " (" << c.keys << ")"; }

const keycase KEY_CASES[] = {
    {"Digit1Starts", "1", result::start},
    {"Digit2ShowsTheNotes", "2", result::notes},
    {"Digit3ShowsThePicture", "3", result::picture},
    {"Digit4SaysGoodbye", "4", result::goodbye},
    {"EnterOnRow13Starts", "enter", result::start},
    {"EnterOnRow14ShowsTheNotes", "down enter", result::notes},
    {"EnterOnRow15ShowsThePicture", "down down enter", result::picture},
    {"EnterOnRow16SaysGoodbye", "up enter", result::goodbye},
    {"DownArrow", "down", result::row, 14},
    {"UpArrowWraps", "up", result::row, 16},
    {"CapitalPIsDown", "P", result::row, 14},
    {"CapitalHIsUp", "H", result::row, 16},
    {"ExtendedZeroAloneChangesNothing", "#0", result::row, 13},
    {"AltNStarts", "#0 #49", result::start},
    {"AltMShowsTheNotes", "#0 #50", result::notes},
    {"OtherKeysChangeNothing", "down 0 5 8 9 esc h p x #0 #27 #255 #12 #14", result::row, 14},
    {"ADigitKeepsTheSelection", "down 3 x", result::row, 14},
    {"LeavingAViewWithDownMovesOnce", "2 down", result::row, 14},
    {"LeavingAViewWithUpMovesOnce", "down down 3 up", result::row, 14},
};

class MenuKeys : public testing::TestWithParam<keycase> {};

TEST_P(MenuKeys, DoWhatTheTableSays) {
    const keycase& c = GetParam();
    harness::tempdir dir;
    harness::spit(dir / "notes", "NOTES\r\n");
    harness::spit(dir / "demo.ans", "\x1b[1;31mPICTURE\x1b[0m");
    std::string script = c.keys;
    if (c.what == result::row) script += " 4";
    if (c.what == result::notes || c.what == result::picture) script += " x 4";
    auto o = runkeys(dir, script);
    const auto& s = o.screens;
    switch (c.what) {
    case result::row:
        ASSERT_GE(s.size(), 2u);
        EXPECT_EQ(marksrow(s[s.size() - 2]), c.row);
        EXPECT_EQ(s[s.size() - 2].col, 63);
        EXPECT_EQ(s[s.size() - 2].row, c.row);
        EXPECT_EQ(o.run.code, 0);
        break;
    case result::notes:
    case result::picture:
        ASSERT_GE(s.size(), 3u);
        EXPECT_EQ(rtrim(s[s.size() - 3].rows[0]), c.what == result::notes ? "NOTES" : "PICTURE");
        EXPECT_EQ(rtrim(s[s.size() - 3].rows[1]), c.what == result::notes ? "" : "Press a key...");
        EXPECT_EQ(o.run.code, 0);
        break;
    case result::goodbye: {
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(o.run.code, 0);
        ASSERT_FALSE(o.run.trace.empty());
        EXPECT_EQ(o.run.trace.back(), "exit 0");
        // Cleared in white, the goodbye at column 1 of row 2 in the
        // driver's colour, and nothing else.
        model m(0x0F);
        m.put(2, 1, "See you later", 0x07);
        m.col = 14;
        m.row = 2;
        expectscreen(s.back(), m, "the goodbye");
        break;
    }
    case result::start:
        EXPECT_NE(std::find(o.run.trace.begin(), o.run.trace.end(), "initgraph OK"), o.run.trace.end());
        break;
    }
    EXPECT_EQ(o.run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Table, MenuKeys, testing::ValuesIn(KEY_CASES),
                         [](const auto& tested) { return std::string(tested.param.name); });

// ---- the viewer -------------------------------------------------------------

// A fixture NAME.screen gives the screen expected at the prompt for the file
// NAME.notes (shown with 2) or NAME.ans (shown with 3), or for no file at
// all: rows between bars, "cursor COL ROW", and "attr ROW COL HEX..." for
// attributes from a cell on. Other lines are comments.
std::vector<std::string> viewcases() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(VIEW_FIXTURES))
        if (e.path().extension() == ".screen") names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Viewer : public testing::TestWithParam<std::string> {};

TEST_P(Viewer, ShowsTheScreenItsFixtureGives) {
    const std::string name = GetParam();
    harness::tempdir dir;
    std::string key = "2";
    if (fs::exists(VIEW_FIXTURES / (name + ".ans"))) {
        fs::copy_file(VIEW_FIXTURES / (name + ".ans"), dir / "demo.ans");
        key = "3";
    } else if (fs::exists(VIEW_FIXTURES / (name + ".notes"))) {
        fs::copy_file(VIEW_FIXTURES / (name + ".notes"), dir / "notes");
    }
    auto o = runkeys(dir, key + " x 4");
    ASSERT_EQ(o.screens.size(), 4u);
    const textscreen& s = o.screens[1];

    std::istringstream in(harness::slurp(VIEW_FIXTURES / (name + ".screen")));
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string w;
        words >> w;
        if (!line.empty() && line[0] == '|') {
            ASSERT_EQ(line.back(), '|') << line;
            rows.push_back(line.substr(1, line.size() - 2));
        } else if (w == "cursor") {
            int c, r;
            words >> c >> r;
            EXPECT_EQ(s.col, c) << "cursor column";
            EXPECT_EQ(s.row, r) << "cursor row";
        } else if (w == "attr") {
            int r, c;
            std::string hex;
            words >> r >> c >> hex;
            for (size_t k = 0; k + 1 < hex.size(); k += 2)
                EXPECT_EQ(s.attr(r, c + static_cast<int>(k / 2)), std::stoi(hex.substr(k, 2), nullptr, 16))
                    << "attribute at column " << c + static_cast<int>(k / 2) << ", row " << r;
        }
    }
    for (size_t r = 0; r < 25; ++r)
        EXPECT_EQ(rtrim(s.rows[r]), r < rows.size() ? rows[r] : "") << "row " << r + 1;
    EXPECT_EQ(o.run.code, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Viewer, testing::ValuesIn(viewcases()),
                         [](const auto& tested) {
                             // ctrlz-first is CtrlzFirst: each word begins in capitals.
                             std::string n;
                             bool word = true;
                             for (char c : tested.param) {
                                 if (c == '-') {
                                     word = true;
                                     continue;
                                 }
                                 n += word ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
                                 word = false;
                             }
                             return n;
                         });

TEST(Viewer, AKeyHoldsTheOutputUntilTheNext) {
    harness::tempdir dir;
    harness::spit(dir / "notes", "ABCDEFGHIJ");
    // x comes at the fourth poll, after three bytes; y lets the copy go on.
    auto o = runkeys(dir, "2 poll:4 x y z 4");
    ASSERT_EQ(o.screens.size(), 6u);
    EXPECT_EQ(rtrim(o.screens[2].rows[0]), "ABC") << "held before the fourth byte";
    EXPECT_EQ(o.screens[2].col, 4);
    EXPECT_EQ(rtrim(o.screens[3].rows[0]), "ABCDEFGHIJ") << "neither key shows";
    EXPECT_EQ(rtrim(o.screens[3].rows[1]), "Press a key...");
}

TEST(Viewer, AnExtendedKeyHoldsNothing) {
    harness::tempdir dir;
    harness::spit(dir / "notes", "ABCDEFGHIJ");
    // Both codes of Down arrive at once and are both taken by the hold, so
    // the next wait is the prompt's and the selection stays.
    auto o = runkeys(dir, "2 poll:4 down z 4");
    ASSERT_EQ(o.screens.size(), 5u);
    EXPECT_EQ(rtrim(o.screens[2].rows[0]), "ABCDEFGHIJ");
    EXPECT_EQ(rtrim(o.screens[2].rows[1]), "Press a key...");
    EXPECT_EQ(marksrow(o.screens[3]), 13);
}

TEST(Viewer, ABreakDrawsTheTitleAndTheCopyGoesOnBehindIt) {
    harness::tempdir dir;
    harness::spit(dir / "notes", "ABCDEFGH");
    auto o = runkeys(dir, "2 poll:3 break x 4");
    ASSERT_EQ(o.screens.size(), 5u);
    const textscreen& s = o.screens[2];
    // The break comes with the third byte's poll and is noticed as that
    // byte is written: the title (cleared in colour 0, which the marks left)
    // takes the screen and the rest lands behind the version.
    model m = titlemodel(s, 0x00);
    m.put(24, 49, "CDEFGH", 0x07);
    m.put(25, 1, "Press a key...", 0x07);
    m.col = 15;
    m.row = 25;
    expectlogo(s, 0x00);
    expectscreen(s, m, "the view after a break");
    EXPECT_EQ(o.run.code, 0);
}

TEST(Viewer, AfterABreakAtTheMenuClearsInWhite) {
    harness::tempdir dir;
    harness::spit(dir / "notes", "NOTES");
    auto o = runkeys(dir, "break 2 x 4");
    ASSERT_EQ(o.screens.size(), 5u);
    const textscreen& s = o.screens[2];
    EXPECT_EQ(rtrim(s.rows[0]), "NOTES");
    EXPECT_EQ(s.attr(1, 1), 0x07);
    EXPECT_EQ(s.attr(1, 6), 0x0F);
    EXPECT_EQ(s.attr(25, 80), 0x0F);
}

TEST(Viewer, ShowsThePictureManyTimesInOneRun) {
    harness::tempdir dir;
    harness::spit(dir / "demo.ans", "PIC");
    // More views than there are streams: each view closes its file.
    std::string script;
    for (int k = 0; k < 25; ++k) script += "3 x ";
    auto o = runkeys(dir, script + "4");
    ASSERT_EQ(o.screens.size(), 52u);
    for (size_t k = 1; k < 50; k += 2) EXPECT_EQ(rtrim(o.screens[k].rows[0]), "PIC") << "view " << k / 2 + 1;
}

// ---- breaks never end the launcher ------------------------------------------

TEST(BreaksInTheFrontEnd, DuringTheUnpackingTheWalkGoesOn) {
    harness::tempdir dir;
    fs::path table = harness::writeproduction(dir.path, harness::shippedtable());
    // The main sequence's key drains are the polls here.
    auto o = harness::runsim(dir.path, {"--keys", "1 poll:5 break poll:40 break"}, table);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(std::count_if(o.trace.begin(), o.trace.end(), [](const std::string& l) { return l.rfind("system ", 0) == 0; }),
              5);
    EXPECT_EQ(o.err, "");
}

}  // namespace
