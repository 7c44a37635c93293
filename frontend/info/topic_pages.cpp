// The texts and tables of the twelve topics of the information menu.
#include "frontend/info/topic_pages.h"

#include <array>
#include <cstdio>
#include <span>
#include <string_view>

#include "pc/version.h"

namespace kv {

namespace {

// H() gives this ink to every heading. The heads and notes of kDatabase pass a literal 14 instead,
// so a change here leaves them as they are and has to be repeated there if they are to go on
// matching.
constexpr int kHeadingInk = 14;
// Besides the lines made by T(), TopicPage uses this ink for the labels of the feature tables and
// for the rows of the sample database. The column heads in kComparison and kProducts write 15 out
// by hand and do not follow a change here.
constexpr int kTextInk = 15;
// Equal to kHeadingInk but independent of it: the cells of the yes/no tables can be recoloured
// without touching the headings.
constexpr int kYesInk = 14;
// CellInk picks this for a cell that reads exactly "No". It must differ from kYesInk if the
// answers are to be told apart by colour as well as by word.
constexpr int kNoInk = 11;
constexpr int kUnknownInk = 15;

// One piece of fixed text together with the page it belongs to. The helpers below fill it by
// position, and the first four fields are all int, so reordering them here without reordering the
// helpers would still compile and would put texts in the wrong place or colour.
struct Line {
  // Counted from 1 within the topic. TopicPage selects lines by equality with this number, so the
  // entries of one page need not stand together in the array, though keeping them together makes
  // the page readable in the source.
  int page;
  // The entries use rows 6 to 19, which gives a page fourteen rows, and nothing here checks that
  // range. A blank row is simply one without an entry: page 1 of kWhyTest has none for rows 7 and
  // 13, and these form its paragraph gaps.
  int row;
  // Where the first character goes. Nothing in this code wraps or cuts a text, so its length
  // decides where it ends: "Nor is a rating exact. Runs differ by" has 37 characters and, from
  // column 23, runs to column 59. Body text starts at 23 and list items at 25, which gives the
  // indent.
  int col;
  // The ink of this line alone. TopicPage copies it unchanged into the piece; the colours of the
  // topic as a whole are kept apart, in Topic::colours.
  int fg;
  // Handed on with the piece so that its role need not be guessed from the ink. The ink would not
  // be enough: headings, the heads of the database and its closing note all use 14, yet they carry
  // three different kinds.
  PieceKind kind;
  // Views a string literal or one of the constants below, which last as long as the program, so
  // the view never dangles. Special characters are single-byte escapes such as \xC4, and one byte
  // therefore counts as one character in the column sums. A hex escape swallows every hex digit
  // after it: in "\xF6 1757" the blank is what ends the escape, and without it the digits would be
  // read as part of the code.
  std::string_view text;
};

// The column is passed in, not computed, so a centred title has to be placed by hand. "Why Test
// PC's?" has 14 characters and starts at 34, ending at 47; "Comparison: Kirvello, SI and SPEED"
// has 34 and starts at 24, ending at 57. Both have their middle at 40.5. After rewording a title,
// work out its column again.
constexpr Line H(int page, int row, int col, std::string_view text) {
  return {page, row, col, kHeadingInk, PieceKind::kHeading, text};
}
// Sets ink and kind so that the long text arrays below state only place and words. Being
// constexpr, as are the arrays, it costs nothing at run time: the tables are constant data and do
// not depend on the order in which other globals are set up.
constexpr Line T(int page, int row, int col, std::string_view text) {
  return {page, row, col, kTextInk, PieceKind::kText, text};
}
// A text line in a colour of its own (the note of the sample database).
constexpr Line Note(int page, int row, int col, int fg, std::string_view text) {
  // The kind stays kText although the ink is free, so a note counts as body text even when it is
  // given the ink of a heading.
  return {page, row, col, fg, PieceKind::kText, text};
}
// Column heads and rules of a table.
constexpr Line Head(int page, int row, int col, int fg, std::string_view text) {
  // The kind is the one TopicPage gives to the cells and rows it generates, so a table is uniform
  // from its column heads down to its last row. The ink is a parameter because the feature tables
  // pass 15 and the database passes 14.
  return {page, row, col, fg, PieceKind::kTable, text};
}

// A row of a yes/no table: label at column 23, three cells.
struct FeatureRow {
  // Compared with the page asked for, just like Line::page. A table that runs over two pages, as
  // kProductRows does, is one array whose rows name page 1 or page 2.
  int page;
  // The screen row, stated for each entry and not derived from its position in the array. Both
  // feature tables start at 11, right under the rule on row 10, and nine rows fill the page down
  // to 19. A row inserted in the middle means renumbering those after it.
  int row;
  // Must end before the first cell of its table. In kProductTable that cell is at 37, so from
  // column 23 a label of 13 characters, such as "Dealer Licen.", ends at 35 and leaves one blank;
  // "Dealer Licenses" with 15 would run to 37 and collide. In kComparisonTable the first cell is
  // at 39 and the full wording fits.
  std::string_view label;
  // In the order of the column heads, left to right; the position in this array is the only link
  // between an answer and the product it speaks of. The wording also decides the colour, through
  // CellInk.
  std::array<std::string_view, 3> cells;
};

// Joins the rows of a table to the columns in which their cells stand. The heads and rules are not
// part of it: they are ordinary Head lines in the text array of the topic, so the two have to be
// kept in step by hand.
struct FeatureTable {
  // One column for each entry of FeatureRow::cells; both arrays have a fixed size of three, so one
  // index serves both. The values follow from the rule under the heads. In kComparison it starts
  // at 37 with widths 8, 6 and 6, so its parts begin at 37, 46 and 53, and the cells sit two
  // further in, at 39, 48 and 55.
  std::array<int, 3> cellColumns;
  // A view that owns nothing. It points at one of the constant arrays, which must therefore have
  // static storage; a span over a local array would dangle as soon as that array went away.
  std::span<const FeatureRow> rows;
};

// A row of the sample database.
struct SampleSystem {
  // Only pages 2 and 3 of the database topic hold systems. Page 1 explains the list and page 4
  // carries the heads with the closing note beneath.
  int page;
  // Begins at 9, under the three head lines on rows 6 to 8. Page 2 is full down to 19, while on
  // page 3 row 19 belongs to the note "Sample data, for illustration only.", so a system there has
  // to stay above it.
  int row;
  // Up to 15 characters keep the columns straight; "IBM PS/2 70 386" uses exactly that many. A
  // longer name is not cut by SampleLine but pushes the rest of its row to the right.
  std::string_view maker;
  // At most 6 characters for the same reason, which "486DX2" fills.
  std::string_view cpu;
  // Printed as a whole number in a field of three, so 999 is the largest value that keeps the
  // following columns in line.
  int mhz;
  // The figure under the head "*16", in MIPS. It is rounded to one decimal when the row is built,
  // and four characters hold values up to 99.9; 100.0 would need five.
  double velo16;
  // The figure under "*32", also in MIPS. It is the last field of the row, so a wider value would
  // lengthen the row without shifting anything else.
  double velo32;
};

// Everything one menu topic consists of: fixed lines and, where the topic has them, a feature
// table or a list of systems. TopicPage merges the three sources into one page. The last two
// members have defaults, so a topic of plain text names only the first three in kTopics.
struct Topic {
  // Written by hand, not computed from the lines, and it is what TopicPageCount reports. It must
  // equal the highest page number used in the topic's data: after adding lines for a further page,
  // raise it too, or callers that go by the count will not learn of that page.
  int pages;
  // Belongs to the topic and so is the same for all its pages. TopicWindowColours hands it out
  // separately from the pieces.
  TopicColours colours;
  // Covers every page of the topic at once; TopicPage filters it on each call. A constexpr array
  // converts to the span together with its length, so added lines need no count to be updated.
  std::span<const Line> lines;
  // A pointer because most topics have no table: null means none, and TopicPage tests for it
  // before use. Where set, it points at a namespace-scope constant that outlives every call.
  const FeatureTable* table = nullptr;
  // Empty unless the topic lists systems. An empty span needs no test of its own, since a loop
  // over it simply does not run.
  std::span<const SampleSystem> systems = {};
};

// Used by eleven of the twelve topics, and also what TopicWindowColours returns when the topic
// number is out of range.
constexpr TopicColours kPageColours = {11, 1};
// Sets the licence topic apart from the others; its entry in kTopics is the only one that uses it.
constexpr TopicColours kLicenceColours = {15, 4};

// --- 1: Why Test PC's? ---
constexpr Line kWhyTest[] = {
    H(1, 6, 34, "Why Test PC's?"),
    T(1, 8, 23, "Two PCs with the same processor name"),
    T(1, 9, 23, "and the same clock speed can differ"),
    T(1, 10, 23, "widely in how fast they really run."),
    T(1, 11, 23, "Memory, caches, the chipset and the"),
    T(1, 12, 23, "software all play their part."),
    T(1, 14, 23, "Brochures and labels say what a"),
    T(1, 15, 23, "machine is made of. Only a test run"),
    T(1, 16, 23, "on the machine itself shows what it"),
    T(1, 17, 23, "does. Kirvello Lite puts a measured"),
    T(1, 18, 23, "rating in place of claims, one that"),
    T(1, 19, 23, "you can compare from PC to PC."),

    T(2, 6, 23, "Judge a PC by facts, not by claims."),
    H(2, 8, 23, "What Are 'The Facts'?"),
    T(2, 10, 23, "A fact about speed is a figure that"),
    T(2, 11, 23, "anyone can measure again and get"),
    T(2, 12, 23, "again. A benchmark test is a fixed"),
    T(2, 13, 23, "program, run the same way on every"),
    T(2, 14, 23, "machine, whose running time is"),
    T(2, 15, 23, "measured. Because the work is the"),
    T(2, 16, 23, "same everywhere, the time it takes"),
    T(2, 17, 23, "shows how fast each machine does"),
    T(2, 18, 23, "that kind of work, and the figures"),
    T(2, 19, 23, "of two machines can be compared."),

    H(3, 6, 23, "Which Tests Should You Use?"),
    T(3, 8, 23, "Use a test whose work resembles the"),
    T(3, 9, 23, "work you do, that is published in"),
    T(3, 10, 23, "full, and that reports in a unit"),
    T(3, 11, 23, "others understand. Kirvello Lite"),
    T(3, 12, 23, "runs the Dhrystone 1.1 benchmark, a"),
    T(3, 13, 23, "standard integer workload in wide"),
    T(3, 14, 23, "use, and reports its result in MIPS."),
    T(3, 16, 23, "Run the test more than once, on an"),
    T(3, 17, 23, "idle machine: a single run can be"),
    T(3, 18, 23, "disturbed by other programs (see"),
    T(3, 19, 23, "About Kirvello Lite)."),
};

// --- 2: Why Use MIPS Tests? ---
constexpr Line kWhyMips[] = {
    H(1, 6, 31, "Why Use MIPS Tests?"),
    T(1, 8, 23, "The processor sets the pace of most"),
    T(1, 9, 23, "work on a PC: starting programs,"),
    T(1, 10, 23, "compiling, sorting, searching and"),
    T(1, 11, 23, "recalculating all come down to"),
    T(1, 12, 23, "integer instructions. A MIPS rating"),
    T(1, 13, 23, "sums up that speed in one number."),
    T(1, 15, 23, "One number is easy to compare. A"),
    T(1, 16, 23, "rating of 20 MIPS means about twice"),
    T(1, 17, 23, "the integer speed of a rating of"),
    T(1, 18, 23, "10 MIPS, whatever the make of the"),
    T(1, 19, 23, "two machines."),

    T(2, 6, 23, "Kirvello Lite measures that speed"),
    T(2, 7, 23, "directly, on the machine at hand,"),
    T(2, 8, 23, "in a few seconds."),
    H(2, 10, 23, "What Is a MIP (or MIPS)?"),
    T(2, 12, 23, "MIPS stands for Millions of"),
    T(2, 13, 23, "Instructions Per Second. Taken"),
    T(2, 14, 23, "literally it counts the machine"),
    T(2, 15, 23, "instructions a processor carries"),
    T(2, 16, 23, "out each second. But instructions"),
    T(2, 17, 23, "differ: one instruction of one"),
    T(2, 18, 23, "processor may do the work of"),
    T(2, 19, 23, "several on another."),

    T(3, 6, 23, "Raw counts are therefore not fair."),
    H(3, 8, 23, "Can MIPS Be Meaningful?"),
    T(3, 10, 23, "Yes, when the unit is fixed by a"),
    T(3, 11, 23, "reference. A standard program is"),
    T(3, 12, 23, "run, and its score is divided by"),
    T(3, 13, 23, "the score of a reference machine"),
    T(3, 14, 23, "rated at 1 MIPS. Kirvello Lite uses"),
    T(3, 15, 23, "the Dhrystone score: the VAX-11/780"),
    T(3, 16, 23, "minicomputer, the classic 1-MIPS"),
    T(3, 17, 23, "machine, ran 1757 Dhrystones per"),
    T(3, 18, 23, "second, so a rating in MIPS is"),
    T(3, 19, 23, "Dhrystones per second \xF6 1757."),

    T(4, 6, 23, "A rating of 10 MIPS therefore means"),
    T(4, 7, 23, "ten times the Dhrystone speed of"),
    T(4, 8, 23, "the reference machine. Such ratings"),
    T(4, 9, 23, "are called VAX MIPS or Dhrystone"),
    T(4, 10, 23, "MIPS, and they compare machines of"),
    T(4, 11, 23, "any design, since every processor"),
    T(4, 12, 23, "does the same Dhrystone work."),
    H(4, 14, 23, "Why Do We Say 'MIP' and 'MIPS'?"),
    T(4, 16, 23, "MIPS is a rate, not a plural: one"),
    T(4, 17, 23, "MIPS is a million instructions per"),
    T(4, 18, 23, "second. In speech a 'MIP' has come"),
    T(4, 19, 23, "to mean one unit of that rate."),

    T(5, 6, 23, "Both words are used in this help."),
    T(5, 7, 23, "Kirvello ratings are given in MIPS,"),
    T(5, 8, 23, "with one decimal, as in '20.1 MIPS';"),
    T(5, 9, 23, "from 10000 MIPS on, in whole MIPS."),
    H(5, 11, 23, "What a MIP Is"),
    T(5, 13, 23, "A MIP is the speed of the reference"),
    T(5, 14, 23, "machine on the Dhrystone 1.1"),
    T(5, 15, 23, "benchmark: 1757 Dhrystones per"),
    T(5, 16, 23, "second. It measures integer work:"),
    T(5, 17, 23, "assignments, arithmetic, tests and"),
    T(5, 18, 23, "branches, procedure calls, record"),
    T(5, 19, 23, "copies and string handling."),

    T(6, 6, 23, "One Dhrystone is one pass through"),
    T(6, 7, 23, "the benchmark's main loop. Each pass"),
    T(6, 8, 23, "calls the same procedures on the"),
    T(6, 9, 23, "same data, so the passes per second"),
    T(6, 10, 23, "are a fair measure of how fast the"),
    T(6, 11, 23, "processor, its memory and the code"),
    T(6, 12, 23, "built for it work together."),
    T(6, 14, 23, "Because the score is divided by the"),
    T(6, 15, 23, "reference, a rating in MIPS can be"),
    T(6, 16, 23, "set beside any other Dhrystone MIPS"),
    T(6, 17, 23, "rating, provided both were made"),
    T(6, 18, 23, "with Dhrystone 1.1 and the same"),
    T(6, 19, 23, "divisor."),

    H(7, 6, 23, "What a MIP Isn't"),
    T(7, 8, 23, "A MIP is not a count of the"),
    T(7, 9, 23, "instructions your processor really"),
    T(7, 10, 23, "executes. The rating says nothing of"),
    T(7, 11, 23, "floating-point, graphics, disk or"),
    T(7, 12, 23, "network speed, and as Dhrystone fits"),
    T(7, 13, 23, "in a cache it tests little memory."),
    T(7, 15, 23, "Nor is a rating exact. Runs differ by"),
    T(7, 16, 23, "a few percent on a quiet machine, and"),
    T(7, 17, 23, "often by far more on a shared or"),
    T(7, 18, 23, "virtual one. Test on a quiet machine"),
    T(7, 19, 23, "and take the middle of several runs."),
};

// --- 3: The VELO*16 and VELO*32 Tests ---
constexpr Line kVeloTests[] = {
    H(1, 6, 26, "The VELO*16 and VELO*32 Tests"),
    T(1, 8, 23, "Kirvello Lite rates the processor"),
    T(1, 9, 23, "twice, with the same Dhrystone 1.1"),
    T(1, 10, 23, "workload built in two ways."),
    T(1, 12, 23, "VELO*16 is the workload built with"),
    T(1, 13, 23, "16-bit integers, as the 16-bit"),
    T(1, 14, 23, "processors of the PC family use"),
    T(1, 15, 23, "them. It runs on every machine: it"),
    T(1, 16, 23, "is kv1.exe, or kv2.exe for the 80286"),
    T(1, 17, 23, "class. The two builds do the same"),
    T(1, 18, 23, "work and differ only in the"),
    T(1, 19, 23, "instructions their code may use."),

    T(2, 6, 23, "VELO*32 is the same workload built"),
    T(2, 7, 23, "with 32-bit integers and pointers"),
    T(2, 8, 23, "as a real 32-bit i386 program,"),
    T(2, 9, 23, "kv34.exe. On a DOS PC a DOS extender"),
    T(2, 10, 23, "switches the processor to protected"),
    T(2, 11, 23, "mode to run it. On this platform"),
    T(2, 12, 23, "the host's 32-bit execution mode"),
    T(2, 13, 23, "plays that part, and kvlite starts"),
    T(2, 14, 23, "kv34.exe like any other program."),
    T(2, 16, 23, "The results screen shows both"),
    T(2, 17, 23, "ratings; its bar and the analysis"),
    T(2, 18, 23, "use VELO*32 where it ran, and"),
    T(2, 19, 23, "VELO*16 otherwise."),

    T(3, 6, 23, "The 32-bit test needs an 80386 or"),
    T(3, 7, 23, "later: older processors have no"),
    T(3, 8, 23, "32-bit mode, and for them only"),
    T(3, 9, 23, "VELO*16 is measured."),
    H(3, 11, 23, "Autodetection"),
    T(3, 13, 23, "The class it finds picks the tests:"),
    T(3, 14, 25, "8088, 80186: VELO*16 by kv1.exe"),
    T(3, 15, 25, "80286: VELO*16 by kv2.exe"),
    T(3, 16, 25, "80386, i486: kv1.exe and kv34.exe"),
    T(3, 18, 23, "On this host the class is reported"),
    T(3, 19, 23, "as i486, so both tests run."),

    H(4, 6, 23, "A Standard Approach"),
    T(4, 8, 23, "Every test runs in two passes. The"),
    T(4, 9, 23, "calibration pass starts with a count"),
    T(4, 10, 23, "set by the class (30000 loops for the"),
    T(4, 11, 23, "i486 class); one that ends too soon"),
    T(4, 12, 23, "to measure, as on a current machine,"),
    T(4, 13, 23, "is run again with a larger count. The"),
    T(4, 14, 23, "test pass then runs three times the"),
    T(4, 15, 23, "calibrated rate in loops, about three"),
    T(4, 16, 23, "seconds of work, and its rate gives"),
    T(4, 17, 23, "the rating. So every machine is timed"),
    T(4, 18, 23, "over the same span, and the rating is"),
    T(4, 19, 23, "Dhrystones per second \xF6 1757."),
};

// --- 4: About Kirvello Lite ---
constexpr Line kAboutLite[] = {
    H(1, 6, 29, "About Kirvello Lite (tm)"),
    T(1, 8, 23, "Kirvello Lite is the free edition of"),
    T(1, 9, 23, "the Kirvello family of performance"),
    T(1, 10, 23, "tests by Kirvello Software. It"),
    T(1, 11, 23, "measures the integer speed of the"),
    T(1, 12, 23, "processor with the VELO*16 and"),
    T(1, 13, 23, "VELO*32 tests, shows the ratings in"),
    T(1, 14, 23, "MIPS beside a reference system, and"),
    T(1, 15, 23, "analyses them against an 8 MHz"),
    T(1, 16, 23, "80286 and a 25 MHz i486."),
    T(1, 18, 23, "This is version " KV_VERSION "; 'kvlite V'"),
    T(1, 19, 23, "prints the version line."),

    T(2, 6, 23, "Kirvello Lite is five programs that"),
    T(2, 7, 23, "lie in one folder:"),
    T(2, 9, 25, "kvlite, the program you start;"),
    T(2, 10, 25, "kv1.exe, kv2.exe: the 16-bit test;"),
    T(2, 11, 25, "kv34.exe: the 32-bit test;"),
    T(2, 12, 25, "kvrate: the rating for scripts."),
    T(2, 14, 23, "kvlite starts the test programs; they"),
    T(2, 15, 23, "also run by hand with the run count,"),
    T(2, 16, 23, "'kv1.exe 100000'. They refuse other"),
    T(2, 17, 23, "arguments or a negative count, check"),
    T(2, 18, 23, "that the work really ran, and say"),
    T(2, 19, 23, "when a pass was too short to trust."),

    H(3, 6, 23, "How To Use Kirvello Lite"),
    T(3, 8, 23, "1. Running the Test"),
    T(3, 10, 23, "Open a terminal of at least 80"),
    T(3, 11, 23, "columns and 25 rows and start kvlite,"),
    T(3, 12, 23, "from any folder: it runs the kv1.exe,"),
    T(3, 13, 23, "kv2.exe and kv34.exe beside it."),
    T(3, 14, 23, "After the title pages the tests run"),
    T(3, 15, 23, "by themselves and the results screen"),
    T(3, 16, 23, "follows. There F1 opens this help,"),
    T(3, 17, 23, "F2 the analysis and F3 the ordering"),
    T(3, 18, 23, "pages; Esc ends the program. On any"),
    T(3, 19, 23, "help page Esc goes back."),

    T(4, 6, 23, "Options: start kvlite with T to run"),
    T(4, 7, 23, "the tests at once, before the title"),
    T(4, 8, 23, "pages, answering any warning with"),
    T(4, 9, 23, "Continue; start it with V to print"),
    T(4, 10, 23, "the version line and end. Only the"),
    T(4, 11, 23, "first letter counts, in either case."),
    T(4, 13, 23, "While a pass runs, a blinking word"),
    T(4, 14, 23, "on the results screen shows which:"),
    T(4, 15, 23, "Calibrating... or Testing... . Once"),
    T(4, 16, 23, "both tests are done the ratings"),
    T(4, 17, 23, "appear, and the bar of this system"),
    T(4, 18, 23, "moves until you press Esc. Ctrl-C"),
    T(4, 19, 23, "ends kvlite at any point."),

    T(5, 6, 23, "2. Memory Needs"),
    T(5, 8, 23, "On a DOS PC the 32-bit test needs an"),
    T(5, 9, 23, "80386 or later and 1024 KB or more"),
    T(5, 10, 23, "of extended memory for its DOS"),
    T(5, 11, 23, "extender. kvlite checks this before"),
    T(5, 12, 23, "the tests and warns when the memory"),
    T(5, 13, 23, "is missing or short: answer C to"),
    T(5, 14, 23, "test anyway or E to stop. On this"),
    T(5, 15, 23, "platform kv34.exe runs in the host's"),
    T(5, 16, 23, "32-bit mode and needs only a little"),
    T(5, 17, 23, "ordinary memory, but the check is"),
    T(5, 18, 23, "made all the same, as it would be on"),
    T(5, 19, 23, "the PC."),

    T(6, 6, 23, "3. Result Variability"),
    T(6, 8, 23, "Two runs seldom give the same"),
    T(6, 9, 23, "rating. The test passes share the"),
    T(6, 10, 23, "machine with all else that runs on"),
    T(6, 11, 23, "it, so other load lowers the rating,"),
    T(6, 12, 23, "and a processor that sets its clock"),
    T(6, 13, 23, "speed by the load may still be"),
    T(6, 14, 23, "speeding up when a pass starts. The"),
    T(6, 15, 23, "timing rests on a clock that ticks"),
    T(6, 16, 23, "about 18.2 times a second (55 ms);"),
    T(6, 17, 23, "the part of the last tick is measured"),
    T(6, 18, 23, "by counting clock reads to the next"),
    T(6, 19, 23, "tick."),

    T(7, 6, 23, "The calibration pass is short, so"),
    T(7, 7, 23, "its rate is only a rough guide. It"),
    T(7, 8, 23, "sets the length of the test pass: a"),
    T(7, 9, 23, "slow or disturbed calibration makes"),
    T(7, 10, 23, "a shorter test pass. For steady"),
    T(7, 11, 23, "figures, close other work, let the"),
    T(7, 12, 23, "machine settle, run kvlite two or"),
    T(7, 13, 23, "three times and take the usual"),
    T(7, 14, 23, "value, not the best one."),
    T(7, 16, 23, "On a modern machine the ratings lie"),
    T(7, 17, 23, "far above any i486, and the results"),
    T(7, 18, 23, "screen may show its caution notice;"),
    T(7, 19, 23, "the ratings are still as measured."),

    T(8, 6, 23, "4. Memory Managers and TSRs"),
    T(8, 8, 23, "On a DOS PC, expanded-memory"),
    T(8, 9, 23, "managers and resident programs"),
    T(8, 10, 23, "(TSRs) take processor time and can"),
    T(8, 11, 23, "keep the DOS extender from starting."),
    T(8, 12, 23, "kvlite warns once per run when an"),
    T(8, 13, 23, "expanded-memory manager answers, and"),
    T(8, 14, 23, "advises removing such software from"),
    T(8, 15, 23, "AUTOEXEC.BAT and CONFIG.SYS and"),
    T(8, 16, 23, "rebooting before a test. The note"),
    T(8, 17, 23, "shown when kvlite ends reminds you"),
    T(8, 18, 23, "to restore those files afterwards."),

    T(9, 6, 23, "On this platform the same advice"),
    T(9, 7, 23, "means: stop background programs,"),
    T(9, 8, 23, "builds, downloads and other heavy"),
    T(9, 9, 23, "jobs before a test, and on a laptop"),
    T(9, 10, 23, "connect the power supply, since"),
    T(9, 11, 23, "power saving slows the processor."),
    T(9, 12, 23, "kvlite itself waits for each test"),
    T(9, 13, 23, "program without keeping the"),
    T(9, 14, 23, "processor busy."),
    T(9, 16, 23, "kvlite changes nothing on your"),
    T(9, 17, 23, "system: it keeps no settings and"),
    T(9, 18, 23, "reads no configuration file."),

    T(10, 6, 23, "5. The Kirvello Lite Files"),
    T(10, 8, 25, "kvlite        the front end"),
    T(10, 9, 25, "kv1.exe       VELO*16 test"),
    T(10, 10, 25, "kv2.exe       VELO*16, 80286 class"),
    T(10, 11, 25, "kv34.exe      VELO*32 test, i386"),
    T(10, 12, 25, "kvrate        rating for scripts"),
    T(10, 13, 25, "KV&&VVVQ.$$$  result file"),
    T(10, 15, 23, "Each test program writes its rate,"),
    T(10, 16, 23, "in Dhrystones per second, to the"),
    T(10, 17, 23, "result file. kvlite runs each pass"),
    T(10, 18, 23, "in a private folder that it removes"),
    T(10, 19, 23, "at the end: nothing is left behind."),
};

// --- 5: Comparison: Kirvello, SI and SPEED ---
constexpr Line kComparison[] = {
    H(1, 6, 24, "Comparison: Kirvello, SI and SPEED"),
    T(1, 8, 23, "Besides Kirvello, two kinds of speed"),
    T(1, 9, 23, "figure are common on PCs. An SI"),
    T(1, 10, 23, "index, from a system-information"),
    T(1, 11, 23, "utility, rates a machine as a"),
    T(1, 12, 23, "multiple of the original 4.77 MHz"),
    T(1, 13, 23, "IBM PC. A SPEED test times a short"),
    T(1, 14, 23, "loop and reports a factor or an"),
    T(1, 15, 23, "'effective' clock rate."),
    T(1, 17, 23, "Both are quick and easy to run. The"),
    T(1, 18, 23, "pages that follow show where they"),
    T(1, 19, 23, "differ from Kirvello."),

    T(2, 6, 23, "Their work is small. A loop of a few"),
    T(2, 7, 23, "instructions fits in any cache and"),
    T(2, 8, 23, "tests little but the core of the"),
    T(2, 9, 23, "processor. Real programs call"),
    T(2, 10, 23, "procedures, copy records and"),
    T(2, 11, 23, "strings and branch on their data."),
    T(2, 12, 23, "Dhrystone does all of these, so a"),
    T(2, 13, 23, "Kirvello rating follows the speed of"),
    T(2, 14, 23, "real integer work more closely."),
    T(2, 16, 23, "Their unit is their own. A factor"),
    T(2, 17, 23, "over the first IBM PC or an"),
    T(2, 18, 23, "effective MHz means little outside"),
    T(2, 19, 23, "the program that reports it."),

    T(3, 6, 23, "A Kirvello rating is in Dhrystone"),
    T(3, 7, 23, "MIPS, a unit in wide use for integer"),
    T(3, 8, 23, "speed: Dhrystones per second divided"),
    T(3, 9, 23, "by 1757, the score of the 1-MIPS"),
    T(3, 10, 23, "reference machine. Any Dhrystone 1.1"),
    T(3, 11, 23, "MIPS rating can be set beside it."),
    T(3, 13, 23, "Their width is 16 bits. Quick speed"),
    T(3, 14, 23, "figures come from 16-bit code, so"),
    T(3, 15, 23, "they miss what a 32-bit processor"),
    T(3, 16, 23, "gains with 32-bit software."),
    T(3, 17, 23, "Kirvello runs both VELO*16 and"),
    T(3, 18, 23, "VELO*32 and shows both figures side"),
    T(3, 19, 23, "by side."),

    T(4, 6, 23, "Their timing is short. A test that"),
    T(4, 7, 23, "lasts a fraction of a second, on a"),
    T(4, 8, 23, "clock of 18.2 ticks a second, can be"),
    T(4, 9, 23, "off by a whole tick. Each Kirvello"),
    T(4, 10, 23, "test pass lasts about three seconds"),
    T(4, 11, 23, "on the machine under test, and the"),
    T(4, 12, 23, "part of the last tick is measured by"),
    T(4, 13, 23, "counting clock reads to the next one."),
    T(4, 15, 23, "Kirvello also explains its method in"),
    T(4, 16, 23, "this help, analyses its result"),
    T(4, 17, 23, "against two reference processors and"),
    T(4, 18, 23, "warns when a result looks unlikely."),
    T(4, 19, 23, "The next page sums it all up."),

    H(5, 6, 24, "Comparison: Kirvello, SI and SPEED"),
    Head(5, 8, 37, 15, "Kirvello Utility SPEED"),
    Head(5, 9, 37, 15, "Products    SI   Test"),
    Head(5, 10, 37, 15,
         "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4 \xC4\xC4\xC4\xC4\xC4\xC4 \xC4\xC4\xC4\xC4\xC4\xC4"),
};

// clang-format off
constexpr FeatureRow kComparisonRows[] = {
    {5, 11, "VELO*32 Test", {"Yes", "No", "No"}},
    {5, 12, "VELO*16 Test", {"Yes", "No", "No"}},
    {5, 13, "Documented", {"Yes", "No", "No"}},
    {5, 14, "Analysis Plus", {"Yes", "No", "No"}},
    {5, 15, "Help System", {"Yes", "No", "No"}},
    {5, 16, "OEM Licenses", {"Yes", "No", "No"}},
    {5, 17, "Dealer Licenses", {"Yes", "No", "No"}},
    {5, 18, "Easy-To-Use", {"Yes", "Yes", "Yes"}},
    {5, 19, "Meaningful", {"Yes", "???", "???"}},
};
// clang-format on
constexpr FeatureTable kComparisonTable = {{39, 48, 55}, kComparisonRows};

// --- 6: About Kirvello and Kirvello Plus ---
constexpr Line kEditions[] = {
    H(1, 6, 31, "About Kirvello (tm)"),
    T(1, 8, 23, "Kirvello is the standard edition of"),
    T(1, 9, 23, "the family. It runs the same VELO*16"),
    T(1, 10, 23, "and VELO*32 tests as Kirvello Lite"),
    T(1, 11, 23, "and shows them on a full-screen"),
    T(1, 12, 23, "display: this system beside four"),
    T(1, 13, 23, "reference systems, each with a bar"),
    T(1, 14, 23, "of its own on a scale in MIPS."),
    T(1, 16, 23, "It can rerun the tests from the"),
    T(1, 17, 23, "display, and it comes with a user's"),
    T(1, 18, 23, "guide and a dealer licence. See the"),
    T(1, 19, 23, "comparison of the editions."),

    T(2, 6, 23, "Its analysis states by how much this"),
    T(2, 7, 23, "system is faster or slower than an"),
    T(2, 8, 23, "80286 and an i486 system, as the"),
    T(2, 9, 23, "analysis of Kirvello Lite does."),
    H(2, 11, 23, "Kirvello Full-Screen Display"),
    T(2, 13, 23, "The next screen is a picture of the"),
    T(2, 14, 23, "Kirvello display, with sample"),
    T(2, 15, 23, "ratings that belong to the picture,"),
    T(2, 16, 23, "not to a test of this machine."),
    T(2, 17, 23, "Press a key to see it, a key again"),
    T(2, 18, 23, "for its analysis box, and a key to"),
    T(2, 19, 23, "go on. Esc returns to the menu."),

    H(3, 6, 28, "About Kirvello Plus (tm)"),
    T(3, 8, 23, "Kirvello Plus is the edition for"),
    T(3, 9, 23, "makers, dealers and test labs. It"),
    T(3, 10, 23, "adds to Kirvello a menu-driven"),
    T(3, 11, 23, "presentation display, saved results"),
    T(3, 12, 23, "and reports, a user lockout for"),
    T(3, 13, 23, "unattended showroom use, and"),
    T(3, 14, 23, "Analysis Plus, which compares this"),
    T(3, 15, 23, "system with a list of sixteen"),
    T(3, 16, 23, "reference systems."),
    T(3, 18, 23, "Its OEM licence lets a maker ship it"),
    T(3, 19, 23, "with the maker's own machines."),

    T(4, 6, 23, "Kirvello Plus can be customized: a"),
    T(4, 7, 23, "maker can put its own systems, or a"),
    T(4, 8, 23, "competitor's, on the chart beside"),
    T(4, 9, 23, "the machine under test, so that"),
    T(4, 10, 23, "buyers see the comparison that"),
    T(4, 11, 23, "matters to them."),
    T(4, 13, 23, "Like every Kirvello edition it runs"),
    T(4, 14, 23, "the VELO*16 and VELO*32 tests and"),
    T(4, 15, 23, "rates them in Dhrystone MIPS, so its"),
    T(4, 16, 23, "figures agree with those of"),
    T(4, 17, 23, "Kirvello Lite on the same machine."),

    H(5, 6, 23, "Kirvello Plus Presentation Display"),
    T(5, 8, 23, "The next screen is a picture of the"),
    T(5, 9, 23, "Kirvello Plus display: its menu bar,"),
    T(5, 10, 23, "this system and four others on a"),
    T(5, 11, 23, "chart with shaded bars, and its key"),
    T(5, 12, 23, "lines. A key shows its Analysis Plus"),
    T(5, 13, 23, "window; a key after that ends this"),
    T(5, 14, 23, "topic. The names and ratings belong"),
    T(5, 15, 23, "to the picture, not to a test of"),
    T(5, 16, 23, "this machine."),
    T(5, 18, 23, "Press a key to see the display, or"),
    T(5, 19, 23, "Esc to return to the menu."),
};

// --- 7: Comparison: Kirvello Products ---
constexpr std::string_view kFeatureRule =
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4 \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4 "
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4";
// The heads appear twice because each page is built on its own and nothing carries over from page
// 1 to page 2. From column 34 the rule draws three parts of 8 characters with a blank between, so
// they begin at 34, 43 and 52. The cells of kProductTable stand three further in, at 37, 46 and
// 55. Moving the heads means moving those columns as well, on both pages.
constexpr Line kProducts[] = {
    H(1, 6, 26, "Comparison: Kirvello Products"),
    Head(1, 8, 34, 15, "Kirvello          Kirvello"),
    Head(1, 9, 34, 15, "  Lite   Kirvello   PLUS"),
    Head(1, 10, 34, 15, kFeatureRule),
    H(2, 6, 29, "Comparison continued..."),
    Head(2, 8, 34, 15, "Kirvello          Kirvello"),
    Head(2, 9, 34, 15, "  Lite   Kirvello   PLUS"),
    Head(2, 10, 34, 15, kFeatureRule),
};

// clang-format off
constexpr FeatureRow kProductRows[] = {
    {1, 11, "VELO*32 Test", {"Yes", "Yes", "Yes"}},
    {1, 12, "VELO*16 Test", {"Yes", "Yes", "Yes"}},
    {1, 13, "Documented", {"Yes", "Yes", "Yes"}},
    {1, 14, "Easy-To-Use", {"Yes", "Yes", "Yes"}},
    {1, 15, "Reliable", {"Yes", "Yes", "Yes"}},
    {1, 16, "Upgradeable", {"Yes", "Yes", "Yes"}},
    {1, 17, "User's Guide", {"Yes", "Yes", "Yes"}},
    {1, 18, "5-Bar Charts", {"No", "Yes", "Yes"}},
    {1, 19, "Full-Screen", {"No", "Yes", "Yes"}},
    {2, 11, "Dealer Licen.", {"No", "Yes", "Yes"}},
    {2, 12, "Test rerun", {"No", "Yes", "Yes"}},
    {2, 13, "User Lockout", {"No", "No", "Yes"}},
    {2, 14, "OEM Licenses", {"No", "No", "Yes"}},
    {2, 15, "Analysis Plus", {"No", "No", "Yes"}},
    {2, 16, "Customizable", {"No", "No", "Yes"}},
    {2, 17, "Save Results", {"No", "No", "Yes"}},
    {2, 18, "Reports", {"No", "No", "Yes"}},
    {2, 19, "Shareware", {"Yes", "No", "No"}},
};
// clang-format on
constexpr FeatureTable kProductTable = {{37, 46, 55}, kProductRows};

// --- 8: The Fastest PC's ---
constexpr Line kFastest[] = {
    H(1, 6, 33, "The Fastest PC's"),
    T(1, 8, 23, "Which PC is the fastest? Every maker"),
    T(1, 9, 23, "says it is theirs. A rating measured"),
    T(1, 10, 23, "the same way on every machine is the"),
    T(1, 11, 23, "fairest way to find out, and the"),
    T(1, 12, 23, "VELO*32 test is made for it."),
    H(1, 14, 23, "The Kirvello Contest"),
    T(1, 16, 23, "The contest is an informal way for"),
    T(1, 17, 23, "users to compare ratings: run"),
    T(1, 18, 23, "kvlite, note the figures and share"),
    T(1, 19, 23, "them with others who run it too."),

    T(2, 6, 23, "There is no entry fee, no prize and"),
    T(2, 7, 23, "no official body; the rules on the"),
    T(2, 8, 23, "next pages only keep comparisons"),
    T(2, 9, 23, "fair."),
    H(2, 11, 23, "'Stock' Competition Categories"),
    T(2, 13, 23, "A 'stock' machine runs as it was"),
    T(2, 14, 23, "sold or set up: standard clock"),
    T(2, 15, 23, "speed, no overclocking, the usual"),
    T(2, 16, 23, "power settings. Compare stock"),
    T(2, 17, 23, "results within one kind of machine"),
    T(2, 18, 23, "and processor, such as all laptops"),
    T(2, 19, 23, "or all desktops of one class."),

    H(3, 6, 23, "'Nitro' Competition Category"),
    T(3, 8, 23, "The 'nitro' category is for tuned"),
    T(3, 9, 23, "machines: raised clock speeds,"),
    T(3, 10, 23, "performance power profiles, special"),
    T(3, 11, 23, "cooling. Anything goes that leaves"),
    T(3, 12, 23, "the test programs unchanged. Nitro"),
    T(3, 13, 23, "results are compared only with"),
    T(3, 14, 23, "other nitro results, never with"),
    T(3, 15, 23, "stock ones."),
    T(3, 17, 23, "Take care: tuning beyond a maker's"),
    T(3, 18, 23, "limits can harm a machine, and the"),
    T(3, 19, 23, "contest is no reason to risk that."),

    H(4, 6, 23, "Technicalities"),
    T(4, 8, 23, "Use kv1.exe, kv2.exe and kv34.exe as"),
    T(4, 9, 23, "they were built with kvlite, and"),
    T(4, 10, 23, "change nothing in them. Close other"),
    T(4, 11, 23, "programs, run kvlite three times"),
    T(4, 12, 23, "and report the usual VELO*16 and"),
    T(4, 13, 23, "VELO*32 figures, not the best."),
    H(4, 15, 23, "Reporting MIPS Results"),
    T(4, 17, 23, "Give both ratings, the processor,"),
    T(4, 18, 23, "its clock speed, the category and"),
    T(4, 19, 23, "the version that 'kvlite V' prints."),

    T(5, 6, 23, "One line is enough, for example:"),
    T(5, 7, 25, "stock, <processor>, <clock>,"),
    T(5, 8, 25, "VELO*16 <n.n>, VELO*32 <n.n>,"),
    T(5, 9, 25, "Kirvello Lite version " KV_VERSION),
    H(5, 11, 23, "Awards"),
    T(5, 13, 23, "There are no prizes and no judges."),
    T(5, 14, 23, "The award is the fastest figure in"),
    T(5, 15, 23, "its category among those who compare"),
    T(5, 16, 23, "results, until someone beats it."),
    T(5, 17, 23, "Kirvello Software keeps no list of"),
    T(5, 18, 23, "results and collects no reports;"),
    T(5, 19, 23, "the contest is yours."),
};

// --- 9: Sample Kirvello Database ---
constexpr std::string_view kDatabaseHead1 = "                           MKPS MIPS";
// Laid out against the fields of SampleLine: counted from 0, "Mhz" starts at 23, "*16" at 27 and
// "*32" at 32, which are the first positions of the three number fields. "CPU" starts at 17, one
// in from the left edge of its field.
constexpr std::string_view kDatabaseHead2 = "Manufacturer     CPU   Mhz *16  *32";
// Its dashes show the field widths 15, 6, 3, 4 and 4 with one blank between, 36 characters in all.
// They are the same widths as in the format string of SampleLine; change one and the other has to
// follow.
constexpr std::string_view kDatabaseHead3 = "--------------- ------ --- ---- ----";
// Holds the fixed lines of the database topic only. The systems on pages 2 and 3 come from
// kSampleSystems and are added by TopicPage, so rows 9 and below look empty here although they are
// not on the finished page.
constexpr Line kDatabase[] = {
    H(1, 6, 33, "Sample Database"),
    T(1, 8, 23, "The pages that follow list sample"),
    T(1, 9, 23, "ratings of PCs of the 80386 and i486"),
    T(1, 10, 23, "years, as a database of Kirvello"),
    T(1, 11, 23, "results holds them: maker and model,"),
    T(1, 12, 23, "processor, clock speed in MHz, and"),
    T(1, 13, 23, "the VELO*16 and VELO*32 ratings in"),
    T(1, 14, 23, "MIPS."),
    T(1, 16, 23, "They are sample data that show what"),
    T(1, 17, 23, "a database holds; they were not"),
    T(1, 18, 23, "measured by this copy of Kirvello"),
    T(1, 19, 23, "Lite."),

    Head(2, 6, 23, 14, kDatabaseHead1),
    Head(2, 7, 23, 14, kDatabaseHead2),
    Head(2, 8, 23, 14, kDatabaseHead3),
    Head(3, 6, 23, 14, kDatabaseHead1),
    Head(3, 7, 23, 14, kDatabaseHead2),
    Head(3, 8, 23, 14, kDatabaseHead3),
    T(3, 19, 23, "Sample data, for illustration only."),
    Head(4, 6, 23, 14, kDatabaseHead1),
    Head(4, 7, 23, 14, kDatabaseHead2),
    Head(4, 8, 23, 14, kDatabaseHead3),
    Note(4, 10, 23, 14, "For more results, build a database"),
    Note(4, 11, 23, 14, "of your own: run kvlite on each PC"),
    Note(4, 12, 23, 14, "and note its ratings and version."),
};

// Twenty systems: eleven on page 2, rows 9 to 19, and nine on page 3, rows 9 to 17. Place is
// stated for each entry, so the array order does not move anything on the screen. Of the system
// rows only row 18 of page 3 is still free; after that, a new system needs page 4, whose note
// starts on row 10, or a further page.
constexpr SampleSystem kSampleSystems[] = {
    {2, 9, "ALR PowerVeisa", "386DX", 33, 8.3, 12.0},
    {2, 10, "ALR PowerVeisa", "486DX", 25, 11.9, 21.0},
    {2, 11, "ALR PowerVeisa", "486DX", 33, 15.7, 28.0},
    {2, 12, "ALR PowerVeisa", "486DX", 50, 20.9, 33.4},
    {2, 13, "AST", "386SX", 16, 3.0, 3.0},
    {2, 14, "AST (EISA)", "386DX", 33, 8.1, 11.4},
    {2, 15, "Compaq", "486DX", 33, 15.5, 27.1},
    {2, 16, "Compudyne", "386DX", 25, 5.0, 7.0},
    {2, 17, "Compudyne", "386DX", 33, 7.5, 11.9},
    {2, 18, "Compudyne", "486SX", 20, 9.2, 16.3},
    {2, 19, "Cumulus", "486SX", 20, 9.2, 16.5},
    {3, 9, "Dell 486D/25", "386SX", 25, 4.1, 4.7},
    {3, 10, "Dell 333P", "386DX", 33, 5.3, 7.0},
    {3, 11, "Dell 433P", "486DX", 33, 15.7, 20.0},
    {3, 12, "Dell 486P50", "486DX2", 50, 20.5, 34.0},
    {3, 13, "Everex Step", "386DX", 33, 9.0, 12.7},
    {3, 14, "Everex Tempo", "486DX", 25, 11.9, 21.4},
    {3, 15, "Everex EISA", "386DX", 33, 15.7, 27.9},
    {3, 16, "Everex Step", "486DX", 33, 15.9, 28.6},
    {3, 17, "IBM PS/2 70 386", "386DX", 25, 3.2, 4.3},
};

// --- 10: Orders, Upgrades and OEM Licenses ---
constexpr Line kOrdering[] = {
    H(1, 6, 24, "Orders, Upgrades and OEM Licenses"),
    T(1, 8, 23, "Kirvello Lite is free software under"),
    T(1, 9, 23, "the MIT License, so there is nothing"),
    T(1, 10, 23, "to order and nothing to pay: you may"),
    T(1, 11, 23, "use it, copy it and pass it on as"),
    T(1, 12, 23, "that licence allows (see 'Kirvello"),
    T(1, 13, 23, "Lite License Information' in the"),
    T(1, 14, 23, "information menu)."),
    T(1, 16, 23, "These pages tell you how to get a"),
    T(1, 17, 23, "copy, how to build it, how updates"),
    T(1, 18, 23, "reach you, and what the licence"),
    T(1, 19, 23, "means for dealers and makers."),

    H(2, 6, 23, "Getting a Copy"),
    T(2, 8, 23, "Kirvello Lite comes as a source"),
    T(2, 9, 23, "tree: the front end, the test"),
    T(2, 10, 23, "programs, their tests and the"),
    T(2, 11, 23, "licence. Take it from wherever you"),
    T(2, 12, 23, "received this copy, or from anyone"),
    T(2, 13, 23, "who passes it on; the MIT License"),
    T(2, 14, 23, "allows both."),
    T(2, 16, 23, "A copy is complete when it holds the"),
    T(2, 17, 23, "LICENSE file at the top of the tree."),
    T(2, 18, 23, "Keep that file with every copy you"),
    T(2, 19, 23, "pass on."),

    H(3, 6, 23, "Building and Installing"),
    T(3, 8, 23, "On a Debian 12 machine, in the top"),
    T(3, 9, 23, "folder of the source tree:"),
    T(3, 11, 25, "make run    builds, starts kvlite"),
    T(3, 12, 25, "make test   builds, runs the tests"),
    T(3, 14, 23, "Both install missing packages when"),
    T(3, 15, 23, "run as root, or print the apt-get"),
    T(3, 16, 23, "line to run. The five programs land"),
    T(3, 17, 23, "side by side in build/bin/. Keep"),
    T(3, 18, 23, "them in one folder; kvlite can then"),
    T(3, 19, 23, "be started from any folder."),

    H(4, 6, 23, "Upgrades"),
    T(4, 8, 23, "There is no paid upgrade. A newer"),
    T(4, 9, 23, "version of Kirvello Lite comes as a"),
    T(4, 10, 23, "newer source tree: replace the old"),
    T(4, 11, 23, "tree, build again, and check the"),
    T(4, 12, 23, "version line with 'kvlite V'. This"),
    T(4, 13, 23, "copy is version " KV_VERSION "."),
    T(4, 15, 23, "Ratings of two versions can be set"),
    T(4, 16, 23, "side by side when both ran Dhrystone"),
    T(4, 17, 23, "1.1 and divided its rate by 1757, as"),
    T(4, 18, 23, "this version does; rate a machine"),
    T(4, 19, 23, "again after an upgrade to be sure."),

    H(5, 6, 23, "Kirvello and Kirvello Plus"),
    T(5, 8, 23, "The standard and Plus editions in"),
    T(5, 9, 23, "this help are the sibling editions"),
    T(5, 10, 23, "of the family. This copy holds"),
    T(5, 11, 23, "Kirvello Lite only: the pictures of"),
    T(5, 12, 23, "the other two in topic 'About"),
    T(5, 13, 23, "Kirvello and Kirvello Plus' are"),
    T(5, 14, 23, "fixed screens, not programs that"),
    T(5, 15, 23, "run, and the feature table shows"),
    T(5, 16, 23, "what each edition is meant to do."),
    T(5, 18, 23, "No price is given for any edition,"),
    T(5, 19, 23, "and none is implied."),

    H(6, 6, 23, "Dealer Licenses"),
    T(6, 8, 23, "A dealer may install Kirvello Lite"),
    T(6, 9, 23, "on machines for sale, run it for"),
    T(6, 10, 23, "customers and hand on copies, free"),
    T(6, 11, 23, "or as part of a paid service,"),
    T(6, 12, 23, "without asking anyone: the MIT"),
    T(6, 13, 23, "License grants the rights to use,"),
    T(6, 14, 23, "copy, distribute and sell copies."),
    T(6, 16, 23, "The one condition: the copyright"),
    T(6, 17, 23, "notice and the permission notice go"),
    T(6, 18, 23, "with every copy and every"),
    T(6, 19, 23, "substantial portion."),

    H(7, 6, 23, "OEM Licenses"),
    T(7, 8, 23, "A maker may ship Kirvello Lite with"),
    T(7, 9, 23, "its machines, change it, add its own"),
    T(7, 10, 23, "reference systems or merge it into"),
    T(7, 11, 23, "its own tools, under that same one"),
    T(7, 12, 23, "condition. No separate OEM licence"),
    T(7, 13, 23, "is needed, and none is offered."),
    T(7, 15, 23, "A changed copy should say that it"),
    T(7, 16, 23, "is changed, so that its ratings are"),
    T(7, 17, 23, "not taken for those of the original"),
    T(7, 18, 23, "tests: ratings compare only between"),
    T(7, 19, 23, "equal tests."),

    H(8, 6, 23, "Support"),
    T(8, 8, 23, "Kirvello Lite comes with no warranty"),
    T(8, 9, 23, "and no support contract. This help,"),
    T(8, 10, 23, "the README file of the source tree"),
    T(8, 11, 23, "and the source itself describe how"),
    T(8, 12, 23, "it works. Report a fault to whoever"),
    T(8, 13, 23, "gave you your copy, with the version"),
    T(8, 14, 23, "line and the screen that showed the"),
    T(8, 15, 23, "fault."),
    T(8, 17, 23, "Thank you for using Kirvello Lite."),
};

// --- 11: Kirvello Lite License Information ---
constexpr Line kLicence[] = {
    H(1, 6, 24, "Kirvello Lite License Information"),
    T(1, 8, 23, "Kirvello Lite is licensed under the"),
    T(1, 9, 23, "MIT License. Its full text is the"),
    T(1, 10, 23, "file LICENSE at the top of the"),
    T(1, 11, 23, "source tree; these pages quote it"),
    T(1, 12, 23, "and explain it."),
    T(1, 14, 23, "Copyright (c) 2026 Kirvello Software"),
    T(1, 16, 23, "The licence is short and generous:"),
    T(1, 17, 23, "it grants rights, asks one thing in"),
    T(1, 18, 23, "return, and gives no warranty. Read"),
    T(1, 19, 23, "on for its words."),

    H(2, 6, 23, "The Grant"),
    T(2, 8, 23, "Permission is hereby granted, free"),
    T(2, 9, 23, "of charge, to any person obtaining a"),
    T(2, 10, 23, "copy of this software and associated"),
    T(2, 11, 23, "documentation files (the"),
    T(2, 12, 23, "\"Software\"), to deal in the Software"),
    T(2, 13, 23, "without restriction, including"),
    T(2, 14, 23, "without limitation the rights to"),
    T(2, 15, 23, "use, copy, modify, merge, publish,"),
    T(2, 16, 23, "distribute, sublicense, and/or sell"),
    T(2, 17, 23, "copies of the Software, and to"),
    T(2, 18, 23, "permit persons to whom the Software"),
    T(2, 19, 23, "is furnished to do so, subject to"),

    T(3, 6, 23, "the following conditions:"),
    H(3, 8, 23, "The Condition"),
    T(3, 10, 23, "The above copyright notice and this"),
    T(3, 11, 23, "permission notice shall be included"),
    T(3, 12, 23, "in all copies or substantial"),
    T(3, 13, 23, "portions of the Software."),
    T(3, 15, 23, "In plain words: wherever Kirvello"),
    T(3, 16, 23, "Lite or a large part of it goes, the"),
    T(3, 17, 23, "copyright line and this permission"),
    T(3, 18, 23, "notice go with it. Nothing else is"),
    T(3, 19, 23, "asked of you."),

    H(4, 6, 23, "No Warranty"),
    T(4, 8, 23, "THE SOFTWARE IS PROVIDED \"AS IS\","),
    T(4, 9, 23, "WITHOUT WARRANTY OF ANY KIND,"),
    T(4, 10, 23, "EXPRESS OR IMPLIED, INCLUDING BUT"),
    T(4, 11, 23, "NOT LIMITED TO THE WARRANTIES OF"),
    T(4, 12, 23, "MERCHANTABILITY, FITNESS FOR A"),
    T(4, 13, 23, "PARTICULAR PURPOSE AND"),
    T(4, 14, 23, "NONINFRINGEMENT. IN NO EVENT SHALL"),
    T(4, 15, 23, "THE AUTHORS OR COPYRIGHT HOLDERS BE"),
    T(4, 16, 23, "LIABLE FOR ANY CLAIM, DAMAGES OR"),
    T(4, 17, 23, "OTHER LIABILITY, WHETHER IN AN"),
    T(4, 18, 23, "ACTION OF CONTRACT, TORT OR"),
    T(4, 19, 23, "OTHERWISE, ARISING FROM, OUT OF OR"),

    T(5, 6, 23, "IN CONNECTION WITH THE SOFTWARE OR"),
    T(5, 7, 23, "THE USE OR OTHER DEALINGS IN THE"),
    T(5, 8, 23, "SOFTWARE."),
    H(5, 10, 23, "What This Means"),
    T(5, 12, 23, "You may use Kirvello Lite at home,"),
    T(5, 13, 23, "at work, in a shop or in a product,"),
    T(5, 14, 23, "change it and pass it on, for free"),
    T(5, 15, 23, "or for money. Its ratings come with"),
    T(5, 16, 23, "no promise: if a result or the"),
    T(5, 17, 23, "program fails you, the authors and"),
    T(5, 18, 23, "copyright holders are not liable"),
    T(5, 19, 23, "for it."),

    H(6, 6, 23, "No Registration"),
    T(6, 8, 23, "There is nothing to register and no"),
    T(6, 9, 23, "licence key. Kirvello Lite never"),
    T(6, 10, 23, "asks for one, never expires and"),
    T(6, 11, 23, "shows no reminder screens."),
    T(6, 13, 23, "Kirvello, Kirvello Lite, Kirvello"),
    T(6, 14, 23, "Plus and VELO are the names of this"),
    T(6, 15, 23, "product family. The licence covers"),
    T(6, 16, 23, "this software; the other editions"),
    T(6, 17, 23, "of the family are not part of this"),
    T(6, 18, 23, "copy."),
};

// --- 12: Acknowledgments ---
constexpr Line kAcknowledgments[] = {
    H(1, 6, 32, "Acknowledgments"),
    H(1, 8, 23, "Vendors"),
    T(1, 10, 23, "On a DOS PC the VELO*32 test needs a"),
    T(1, 11, 23, "DOS extender and a 32-bit compiler."),
    T(1, 12, 23, "On this platform those parts are"),
    T(1, 13, 23, "played by:"),
    T(1, 14, 25, "DOS extender: the host kernel's"),
    T(1, 15, 25, "32-bit execution mode, which runs"),
    T(1, 16, 25, "kv34.exe as an i386 program;"),
    T(1, 17, 25, "32-bit compiler: the GNU C++"),
    T(1, 18, 25, "compiler, which builds kv34.exe"),
    T(1, 19, 25, "and the other four programs."),

    T(2, 6, 23, "Kirvello, Kirvello Lite, Kirvello"),
    T(2, 7, 23, "Plus and VELO are the names of this"),
    T(2, 8, 23, "product family by Kirvello Software."),
    T(2, 9, 23, "IBM, Intel, i486 and the other names"),
    T(2, 10, 23, "of companies, publications,"),
    T(2, 11, 23, "processors and products in this help"),
    T(2, 12, 23, "are trademarks or registered"),
    T(2, 13, 23, "trademarks of their owners, used"),
    T(2, 14, 23, "here only to name their products."),
    T(2, 16, 23, "Dhrystone is a published benchmark"),
    T(2, 17, 23, "program; its version 1.1 is the"),
    T(2, 18, 23, "workload of every Kirvello test."),

    H(3, 6, 23, "Production Staff"),
    T(3, 8, 23, "Kirvello Lite was made by the team"),
    T(3, 9, 23, "of Kirvello Software:"),
    T(3, 11, 25, "Product design"),
    T(3, 12, 25, "Front end and help screens"),
    T(3, 13, 25, "Test programs, 16 and 32 bits"),
    T(3, 14, 25, "Platform layer and terminal"),
    T(3, 15, 25, "Testing and quality"),
    T(3, 16, 25, "Documentation"),
    T(3, 18, 23, "Thanks to everyone who runs the"),
    T(3, 19, 23, "tests and shares the ratings."),
};

// The position is the topic number less one, so the order here must match the numbering of the
// topics that callers pass in: topic 4 is the fourth entry. Swapping two entries swaps what those
// two numbers show. More entries than kTopicCount would not compile, but fewer would, leaving the
// last topics with zero pages and no text. The nullptr in the database entry only fills the
// table's place so that the systems can follow it.
const Topic kTopics[kTopicCount] = {
    {3, kPageColours, kWhyTest},
    {7, kPageColours, kWhyMips},
    {4, kPageColours, kVeloTests},
    {10, kPageColours, kAboutLite},
    {5, kPageColours, kComparison, &kComparisonTable},
    {5, kPageColours, kEditions},
    {2, kPageColours, kProducts, &kProductTable},
    {5, kPageColours, kFastest},
    {4, kPageColours, kDatabase, nullptr, kSampleSystems},
    {8, kPageColours, kOrdering},
    {6, kLicenceColours, kLicence},
    {3, kPageColours, kAcknowledgments},
};

// Derives the colour from the word, so the tables need not store an ink for each cell and an
// answer cannot be edited without its colour following.
int CellInk(std::string_view cell) {
  // Compares content, not addresses, and does so exactly: "YES", or "Yes" with a trailing blank,
  // would not match and would fall through to the ink for unknown cells.
  if (cell == "Yes") return kYesInk;
  if (cell == "No") return kNoInk;
  // Also what an empty cell would get, so every possible text has a defined ink and the function
  // cannot fail.
  return kUnknownInk;
}

// A database row: maker 15 left, CPU 6 left, MHz 3 right, ratings 4 right with one decimal.
std::string SampleLine(const SampleSystem& sys) {
  // A regular row has 36 characters, 37 with the closing zero, so there is room for somewhat
  // longer names. Should a row ever outgrow the buffer, snprintf cuts it at 63 characters and
  // still terminates it.
  char buf[64];
  // A string_view has no guaranteed closing zero, so its length goes in as the precision ".*";
  // printf expects an int there, hence the casts of size(). The width before it only pads. For the
  // first system this gives "ALR PowerVeisa  386DX   33  8.3 12.0": the maker gets one blank to
  // reach 15, the CPU one to reach 6, and 33 and 8.3 one in front to reach 3 and 4.
  std::snprintf(buf, sizeof buf, "%-15.*s %-6.*s %3d %4.1f %4.1f",
                static_cast<int>(sys.maker.size()), sys.maker.data(),
                static_cast<int>(sys.cpu.size()), sys.cpu.data(), sys.mhz, sys.velo16, sys.velo32);
  // The conversion to std::string copies the characters before the local buffer ends, so the
  // caller gets a text of its own.
  return buf;
}

}  // namespace

// Zero for an unknown topic agrees with TopicPage, which has no pieces for it, so a caller that
// walks from page 1 to the count shows nothing and needs no check of its own.
int TopicPageCount(int topic) {
  // The whole range test is the condition of the ?: operator, and the array is read only when it
  // holds. That order matters: topic 0 would otherwise index -1. Topic 4 reads entry 3 and gives
  // 10.
  return topic >= 1 && topic <= kTopicCount ? kTopics[topic - 1].pages : 0;
}

// Always gives usable colours, even for a number that names no topic, so a window can be drawn
// without asking first whether the topic exists.
TopicColours TopicWindowColours(int topic) {
  // Topic 11 reads entry 10 and gets {15, 4}; topic 1 gets {11, 1}, and so does topic 0 by way of
  // the fallback.
  return topic >= 1 && topic <= kTopicCount ? kTopics[topic - 1].colours : kPageColours;
}

// Builds the page anew from the constant tables on every call and keeps no state, so pages can be
// asked for in any order and repeatedly. Pieces come grouped by source: the fixed lines first,
// then the table rows, then the systems. They are not sorted by row, so a caller has to place each
// one by its own coordinates. A page number that no entry uses, such as 0, gives an empty result
// and not an error.
std::vector<PagePiece> TopicPage(int topic, int page) {
  std::vector<PagePiece> pieces;
  // Must come before the lookup below, which has no bounds check of its own. The page is not
  // tested here because a wrong one can do no harm: it merely matches nothing.
  if (topic < 1 || topic > kTopicCount) return pieces;
  // A reference to the constant entry; the topic's arrays are read in place and only the texts of
  // the page asked for are copied.
  const Topic& t = kTopics[topic - 1];
  // Walks all lines of the topic, not just those of the page, which is cheap for tables of this
  // size. Each view is turned into a std::string explicitly, because a string_view does not
  // convert to one by itself.
  for (const Line& line : t.lines)
    if (line.page == page)
      pieces.push_back({line.row, line.col, line.fg, line.kind, std::string(line.text)});
  // Only topics 5 and 7 get past this test. Their title, heads and rule have already been added by
  // the loop above, as they are ordinary lines.
  if (t.table != nullptr) {
    // Each matching row yields four pieces, a label and three cells. Page 5 of topic 5 thus has 4
    // fixed lines and 9 rows of 4 pieces, 40 in all; on its pages 1 to 4 the loop finds nothing,
    // since all rows of that table name page 5.
    for (const FeatureRow& r : t.table->rows) {
      // Skips rows of the other pages. For topic 7, page 2, this passes over the first nine rows
      // and keeps the nine that start with "Dealer Licen.".
      if (r.page != page) continue;
      // The 23 is the common left edge of the body text, fixed here and not stored in
      // FeatureTable, so both tables share it and a table with another margin would need a change
      // at this point.
      pieces.push_back({r.row, 23, kTextInk, PieceKind::kTable, std::string(r.label)});
      for (size_t i = 0; i < r.cells.size(); ++i)
        pieces.push_back({r.row, t.table->cellColumns[i], CellInk(r.cells[i]), PieceKind::kTable,
                          std::string(r.cells[i])});
    }
  }
  // Unlike a feature row, a system becomes one piece, because all its fields share one ink and
  // SampleLine has already lined them up. From column 23 its 36 characters end at 58, exactly
  // under the dashes of the head. Page 2 of the database comes to 3 heads and 11 systems, 14
  // pieces.
  for (const SampleSystem& sys : t.systems)
    if (sys.page == page)
      pieces.push_back({sys.row, 23, kTextInk, PieceKind::kTable, SampleLine(sys)});
  // The vector and its strings belong to the caller, who may keep or change them without affecting
  // later calls.
  return pieces;
}

}  // namespace kv
