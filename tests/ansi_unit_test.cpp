// The console's ANSI driver, byte by byte on the emulated PC: what each
// sequence does to the cells and the cursor, and that what it does not know
// is dropped and nothing leaves the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/internal.h"
#include "platform/machine.h"

namespace {

using namespace std::string_literals;

// A cell expected once the whole input has been written. Column and row count from 1, as the
// cursor sequences do, and the test body takes 1 off each to index the screen.
struct cellcheck {
    int col, row;
    unsigned char ch;
    // Blink is the top bit, the background the three below it, the foreground the low four: 0x17
    // is white on blue, 0x87 blinking white on black. An int, so that -1 lies outside every real
    // attribute.
    int attr;  // -1: any
};

// One row of the table: the bytes to write, then the cursor and cells they must leave. The cursor
// is where the next character would go, so an X drawn at column 10 leaves col at 11.
struct ansicase {
    const char* name;
    std::string input;
    int col, row;  // the cursor afterwards
    std::vector<cellcheck> cells;
    bool via_stdout = false;  // through standard output, LF becoming CR LF
};

// A std::string, so that + joins it to the literals after it. Kept apart from them because a hex
// escape takes every hex digit that follows: "\x1b" run together with "7" or "cB" would be read as
// one number too large for a char.
const std::string ESC = "\x1b";

// Colours are sent in ANSI's order and checked in the PC's, where red and blue change places: 31
// gives 4, 34 gives 1. In ReverseKeepsColours, 33 on 44 is 6 on 1; reversing swaps them and bold
// brightens the new foreground, hence 0x69. In OverlongSequenceGivenUp the cursor ends at column
// 48 of row 1, so 46 of the 300 zeros are drawn before the A: the other 254, with ESC and the
// bracket, are the 256 bytes dropped. Cp437AsIs needs the s suffix, or its string would end at the
// zero byte.
const ansicase ANSI_CASES[] = {
    {"Plain", "AB", 3, 1, {{1, 1, 'A', 0x07}, {2, 1, 'B', 0x07}}},
    {"Cp437AsIs", "\x01\x10\xc9\xff\x7f\x00\x1a"s, 8, 1,
     {{1, 1, 0x01, 7}, {2, 1, 0x10, 7}, {3, 1, 0xC9, 7}, {4, 1, 0xFF, 7}, {5, 1, 0x7F, 7}, {6, 1, 0x00, 7},
      {7, 1, 0x1A, 7}}},
    {"Cup", ESC + "[5;10HX", 11, 5, {{10, 5, 'X', 7}}},
    {"CupHome", ESC + "[5;10H" + ESC + "[HX", 2, 1, {{1, 1, 'X', 7}}},
    {"CupRowMissing", ESC + "[;5HX", 6, 1, {{5, 1, 'X', 7}}},
    {"CupColumnMissing", ESC + "[3HX", 2, 3, {{1, 3, 'X', 7}}},
    {"Hvp", ESC + "[2;3fX", 4, 2, {{3, 2, 'X', 7}}},
    {"CupClampedHigh", ESC + "[99;999H", 80, 25, {}},
    {"CupZeroIsOne", ESC + "[9;9H" + ESC + "[0;0H", 1, 1, {}},
    {"UpAndBack", ESC + "[10;10H" + ESC + "[3A" + ESC + "[2D", 8, 7, {}},
    {"DownAndForward", ESC + "[10;10H" + ESC + "[B" + ESC + "[C", 11, 11, {}},
    {"MovesStopAtTopLeft", ESC + "[5;5H" + ESC + "[99A" + ESC + "[99D", 1, 1, {}},
    {"MovesStopAtBottomRight", ESC + "[99B" + ESC + "[99C", 80, 25, {}},
    {"MoveZeroIsOne", ESC + "[5;5H" + ESC + "[0A", 5, 4, {}},
    {"HugeCountSaturates", ESC + "[5;5H" + ESC + "[99999999999999999999999AX", 6, 1, {{5, 1, 'X', 7}}},
    {"SaveRestore", ESC + "[5;6H" + ESC + "[s" + ESC + "[20;30H" + ESC + "[uX", 7, 5, {{6, 5, 'X', 7}}},
    {"EraseScreenHomesInColour", "AB" + ESC + "[10;10H" + ESC + "[44m" + ESC + "[2J", 1, 1,
     {{1, 1, ' ', 0x17}, {2, 1, ' ', 0x17}, {80, 25, ' ', 0x17}}},
    {"EraseToEndOfScreen", ESC + "[3;1HZ" + ESC + "[1;1HXXXX" + ESC + "[1;3H" + ESC + "[J", 3, 1,
     {{2, 1, 'X', 7}, {3, 1, ' ', 7}, {4, 1, ' ', 7}, {1, 3, ' ', 7}}},
    {"EraseToStartOfScreen", "XXXX" + ESC + "[2;1HZ" + ESC + "[2;3H" + ESC + "[1J", 3, 2,
     {{1, 1, ' ', 7}, {4, 1, ' ', 7}, {1, 2, ' ', 7}, {3, 2, ' ', 7}}},
    {"EraseToEndOfLine", "ABCDE\r\nF" + ESC + "[1;3H" + ESC + "[K", 3, 1,
     {{2, 1, 'B', 7}, {3, 1, ' ', 7}, {5, 1, ' ', 7}, {1, 2, 'F', 7}}},
    {"EraseToStartOfLine", "ABCDE" + ESC + "[1;3H" + ESC + "[1K", 3, 1,
     {{1, 1, ' ', 7}, {3, 1, ' ', 7}, {4, 1, 'D', 7}}},
    {"EraseLine", "ABCDE\r\nF" + ESC + "[1;3H" + ESC + "[2K", 3, 1, {{1, 1, ' ', 7}, {5, 1, ' ', 7}, {1, 2, 'F', 7}}},
    {"EraseLineInColour", "ABC" + ESC + "[41m" + ESC + "[2K", 4, 1, {{1, 1, ' ', 0x47}, {80, 1, ' ', 0x47}}},
    // The eight colours in both planes, in ANSI's order.
    {"Colours30On40", ESC + "[30;40mA", 2, 1, {{1, 1, 'A', 0x00}}},
    {"Colours31On41", ESC + "[31;41mA", 2, 1, {{1, 1, 'A', 0x44}}},
    {"Colours32On45", ESC + "[32;45mA", 2, 1, {{1, 1, 'A', 0x52}}},
    {"Colours33On46", ESC + "[33;46mA", 2, 1, {{1, 1, 'A', 0x36}}},
    {"Colours34On47", ESC + "[34;47mA", 2, 1, {{1, 1, 'A', 0x71}}},
    {"Colours35On42", ESC + "[35;42mA", 2, 1, {{1, 1, 'A', 0x25}}},
    {"Colours36On43", ESC + "[36;43mA", 2, 1, {{1, 1, 'A', 0x63}}},
    {"Colours37On44", ESC + "[37;44mA", 2, 1, {{1, 1, 'A', 0x17}}},
    {"BoldIsBright", ESC + "[1;31mA", 2, 1, {{1, 1, 'A', 0x0C}}},
    {"Blink", ESC + "[5mA", 2, 1, {{1, 1, 'A', 0x87}}},
    {"Reverse", ESC + "[7mA", 2, 1, {{1, 1, 'A', 0x70}}},
    {"ReverseKeepsColours", ESC + "[1;33;44;7mA", 2, 1, {{1, 1, 'A', 0x69}}},
    {"ReverseOff", ESC + "[31;44;7m" + ESC + "[27mA", 2, 1, {{1, 1, 'A', 0x14}}},
    {"Reset", ESC + "[1;5;7;31;44m" + ESC + "[0mA", 2, 1, {{1, 1, 'A', 0x07}}},
    {"ResetWithoutParameter", ESC + "[1;31m" + ESC + "[mA", 2, 1, {{1, 1, 'A', 0x07}}},
    {"AttributesOff", ESC + "[1;5;7;32;44m" + ESC + "[22;25;27mA", 2, 1, {{1, 1, 'A', 0x12}}},
    {"DefaultColours", ESC + "[31;44m" + ESC + "[39;49mA", 2, 1, {{1, 1, 'A', 0x07}}},
    {"UnknownRenditionIgnored", ESC + "[4;31;99mA", 2, 1, {{1, 1, 'A', 0x04}}},
    // Dropped whole, never drawn.
    {"StatusReportUnanswered", "A" + ESC + "[6nB", 3, 1, {{1, 1, 'A', 7}, {2, 1, 'B', 7}}},
    {"KeyReassignmentDropped", ESC + "[0;68;\"dir\";13pB", 2, 1, {{1, 1, 'B', 7}}},
    {"PrivateModeDropped", ESC + "[?25l" + ESC + "[=3hB", 2, 1, {{1, 1, 'B', 7}}},
    {"CharsetDropped", ESC + "(BB", 2, 1, {{1, 1, 'B', 7}}},
    {"TwoByteEscapeDropped", ESC + "7" + ESC + "cB", 2, 1, {{1, 1, 'B', 7}}},
    {"UnknownFinalDropped", ESC + "[2x" + ESC + "[1 qB", 2, 1, {{1, 1, 'B', 7}}},
    {"ParametersPastTheRoomDropped", ESC + "[" + std::string(40, ';') + "1;34mB", 2, 1, {{1, 1, 'B', 0x07}}},
    {"SixteenParametersKept", ESC + "[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;1mB", 2, 1, {{1, 1, 'B', 0x0F}}},
    {"ControlInsideSequenceActs", ESC + "[3;3HAB" + ESC + "[\r5CX", 7, 3, {{6, 3, 'X', 7}}},
    {"EscapeRestarts", ESC + "[12" + ESC + "[3;3HX", 4, 3, {{3, 3, 'X', 7}}},
    {"HighByteEndsSequence", ESC + "[3\xc9X", 3, 1, {{1, 1, 0xC9, 7}, {2, 1, 'X', 7}}},
    {"OtherControlEndsSequence", ESC + "[3\x01", 2, 1, {{1, 1, 0x01, 7}}},
    {"OverlongSequenceGivenUp", ESC + "[" + std::string(300, '0') + "A", 48, 1, {{1, 1, '0', 7}, {47, 1, 'A', 7}}},
    // Controls, wrap and scroll.
    {"WrapAfterColumn80", ESC + "[1;80HAB", 2, 2, {{80, 1, 'A', 7}, {1, 2, 'B', 7}}},
    {"ScrollBelowRow25", "T" + ESC + "[25;1HB" + ESC + "[44m\n", 2, 25,
     {{1, 1, ' ', 7}, {1, 24, 'B', 7}, {1, 25, ' ', 0x17}}},
    {"BottomRightScrolls", ESC + "[25;80HZ", 1, 25, {{80, 24, 'Z', 7}, {80, 25, ' ', 7}}},
    {"WrapOff", ESC + "[?7l" + ESC + "[1;79HABC", 80, 1, {{79, 1, 'A', 7}, {80, 1, 'C', 7}, {1, 2, ' ', 7}}},
    {"WrapBackOn", ESC + "[=7l" + ESC + "[1;80HAB" + ESC + "[=7hC", 1, 2, {{80, 1, 'C', 7}, {1, 2, ' ', 7}}},
    {"Backspace", "AB\bC", 3, 1, {{2, 1, 'C', 7}}},
    {"BackspaceAtColumn1", "\bA", 2, 1, {{1, 1, 'A', 7}}},
    {"Tab", ESC + "[44mA\tB", 10, 1, {{2, 1, ' ', 0x17}, {8, 1, ' ', 0x17}, {9, 1, 'B', 0x17}}},
    {"TabAtLineEndWraps", ESC + "[1;78H\tX", 2, 2, {{80, 1, ' ', 7}, {1, 2, 'X', 7}}},
    {"BellDrawsNothing", "A\aB", 3, 1, {{2, 1, 'B', 7}}},
    {"LfKeepsColumn", "AB\nC", 4, 2, {{3, 2, 'C', 7}}},
    {"Cr", "AB\rC", 2, 1, {{1, 1, 'C', 7}}},
    {"StdoutLfIsCrLf", "AB\nC", 2, 2, {{1, 2, 'C', 7}}, true},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ansicase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const ansicase& c, std::ostream* os) { *os << c.name; }

// Holds nothing itself: the screen and cursor belong to the one PC that dos::pc() returns, so
// cases are kept apart by the resets in the test body.
class Ansi : public testing::TestWithParam<ansicase> {};

TEST_P(Ansi, SequenceMovesTheCursorAndPaintsTheCells) {
    const ansicase& c = GetParam();
    // A case may leave wrap off, a colour set or a sequence half read, as WrapOff does with wrap.
    // This call and the next must also put the cursor at column 1, row 1, where the expected
    // positions start from.
    dos::detail::ansireset();
    dos::detail::filltext(0x07);
    // Unsigned, so that a byte such as 0xC9 goes in as 201 and not as a negative number where char
    // is signed.
    for (unsigned char ch : c.input) {
        // The two ways differ at a line feed: "AB\nC" ends at column 4 of row 2 straight through
        // the driver, but at column 2 through standard output.
        if (c.via_stdout)
            dos::fputc(ch, dos::std_out);
        else
            dos::detail::ansiwrite(ch);
        const dos::machine& m = dos::pc();
        // Checked after each byte, since a later move could hide a cursor that had left the
        // screen. A character in column 80 must therefore wrap at once, not leave curx at 80. A
        // failure returns from the body without the closing reset, which the next case's own reset
        // makes up for.
        ASSERT_TRUE(m.curx >= 0 && m.curx < 80 && m.cury >= 0 && m.cury < 25);
    }
    const dos::machine& m = dos::pc();
    EXPECT_EQ(m.curx + 1, c.col);
    EXPECT_EQ(m.cury + 1, c.row);
    for (const cellcheck& k : c.cells) {
        // Row comes first in the screen array: {10, 5} reads text[4][9]. Nothing checks these
        // indexes, so a table entry must stay within 80 columns and 25 rows.
        const dos::cell& got = m.text[k.row - 1][k.col - 1];
        EXPECT_EQ(got.ch, k.ch) << "at column " << k.col << ", row " << k.row;
        // Zero is a real attribute, black on black in Colours30On40, so only negative values skip
        // the check.
        if (k.attr >= 0) {
            EXPECT_EQ(got.attr, k.attr) << "at column " << k.col << ", row " << k.row;
        }
    }
    // A terminal answers ESC [6n by sending the cursor's position back as input;
    // StatusReportUnanswered relies on this line to show that no such answer was queued.
    EXPECT_FALSE(dos::keywaiting()) << "the driver typed into the keyboard";
    EXPECT_EQ(m.attr, 0x07) << "the direct console's colour is its own";
    // Leaves no colour or wrap setting behind for whatever test runs next in the same process.
    dos::detail::ansireset();
}

// The row's name becomes the end of the test's name, as in
// Table/Ansi.SequenceMovesTheCursorAndPaintsTheCells/Cup, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Ansi, testing::ValuesIn(ANSI_CASES),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
