// The terminal's input bytes as PC keys: the spellings of the function, cursor and editing
// keys that xterm, VT220, rxvt, st, PuTTY, the Linux console and tmux send, with and without
// modifiers; the entry's own spellings; Alt with a key; replies and mouse reports that are no
// keys; sequences no PC key has; the escape delay; characters in UTF-8 and in an 8-bit
// character set; Ctrl-C and Ctrl-Z.
#include "pc/host/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pc::KeyPress;
using pc::host::KeyDecoder;
using pc::host::kUnknownKey;
using pc::host::TerminalInput;

constexpr uint64_t kMs = 1000000;

TerminalInput K(KeyPress key) { return {TerminalInput::Kind::kKey, key}; }
TerminalInput Ext(uint8_t scan) { return K({0, scan}); }
TerminalInput Ch(char c) { return K({static_cast<uint8_t>(c), 0}); }
const TerminalInput kEsc = Ch('\x1b');
const TerminalInput kUnknown = K(kUnknownKey);
const TerminalInput kF1 = Ext(59), kF2 = Ext(60), kF3 = Ext(61);
const TerminalInput kHome = Ext(71), kEnd = Ext(79);

std::string Show(const std::vector<TerminalInput>& inputs) {
  std::string text;
  for (const TerminalInput& in : inputs) {
    if (!text.empty()) text += ' ';
    if (in.kind == TerminalInput::Kind::kInterrupt) {
      text += "interrupt";
    } else if (in.kind == TerminalInput::Kind::kSuspend) {
      text += "suspend";
    } else if (in.key.ch == 0) {
      text += "0;" + std::to_string(in.key.scan);
    } else {
      text += std::to_string(in.key.ch);
    }
  }
  return text;
}

// Everything the bytes give when they come at once and nothing follows them.
std::vector<TerminalInput> Decode(const std::string& bytes, KeyDecoder::Settings settings = {}) {
  KeyDecoder decoder(std::move(settings));
  std::vector<TerminalInput> out;
  decoder.Feed(bytes, 0, out);
  decoder.Expire(1000 * kMs, out);
  EXPECT_FALSE(decoder.Deadline()) << "a sequence is still open";
  return out;
}

struct Spelling {
  const char* name;
  std::string bytes;
  std::vector<TerminalInput> keys;
};

class SpellingTest : public ::testing::TestWithParam<Spelling> {};

TEST_P(SpellingTest, DecodesToItsKeys) {
  const Spelling& s = GetParam();
  EXPECT_EQ(Show(Decode(s.bytes)), Show(s.keys));
}

INSTANTIATE_TEST_SUITE_P(
    FunctionKeys, SpellingTest,
    ::testing::Values(
        // xterm, VT220, tmux and screen in keypad mode; the same without it; PuTTY, rxvt and
        // VT220's numbered keys; the Linux console's.
        Spelling{"F1Ss3", "\x1bOP", {kF1}}, Spelling{"F2Ss3", "\x1bOQ", {kF2}},
        Spelling{"F3Ss3", "\x1bOR", {kF3}}, Spelling{"F4Ss3", "\x1bOS", {Ext(62)}},
        Spelling{"F1Vt220", "\x1b[11~", {kF1}}, Spelling{"F2Vt220", "\x1b[12~", {kF2}},
        Spelling{"F3Vt220", "\x1b[13~", {kF3}}, Spelling{"F5Vt220", "\x1b[15~", {Ext(63)}},
        Spelling{"F10Vt220", "\x1b[21~", {Ext(68)}}, Spelling{"F11Vt220", "\x1b[23~", {Ext(133)}},
        Spelling{"F12Vt220", "\x1b[24~", {Ext(134)}}, Spelling{"F1Linux", "\x1b[[A", {kF1}},
        Spelling{"F2Linux", "\x1b[[B", {kF2}}, Spelling{"F3Linux", "\x1b[[C", {kF3}},
        Spelling{"F5Linux", "\x1b[[E", {Ext(63)}},
        // Modifiers: xterm's parameter, old xterm's SS3 digit, rxvt's endings. F1 to F3
        // with a modifier are the PC's shifted keys, which no trap takes.
        Spelling{"ShiftF1", "\x1b[1;2P", {Ext(84)}}, Spelling{"CtrlF2", "\x1b[1;5Q", {Ext(95)}},
        Spelling{"AltF3", "\x1b[1;3R", {Ext(106)}},
        Spelling{"ShiftF1OldXterm", "\x1bO2P", {Ext(84)}},
        Spelling{"ShiftF1Ss3", "\x1bO1;2P", {Ext(84)}},
        Spelling{"CtrlF1Numbered", "\x1b[11;5~", {Ext(94)}},
        Spelling{"ShiftF3Rxvt", "\x1b[13$", {Ext(86)}},
        Spelling{"CtrlF1Rxvt", "\x1b[11^", {Ext(94)}}, Spelling{"MetaF1", "\x1b[1;9P", {Ext(104)}},
        Spelling{"AltF1Rxvt", "\x1b\x1bOP", {Ext(104)}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    CursorAndEditingKeys, SpellingTest,
    ::testing::Values(
        Spelling{"HomeVt220", "\x1b[1~", {kHome}}, Spelling{"EndVt220", "\x1b[4~", {kEnd}},
        Spelling{"HomeRxvt", "\x1b[7~", {kHome}}, Spelling{"EndRxvt", "\x1b[8~", {kEnd}},
        Spelling{"HomeCsi", "\x1b[H", {kHome}}, Spelling{"EndCsi", "\x1b[F", {kEnd}},
        Spelling{"HomeSs3", "\x1bOH", {kHome}}, Spelling{"EndSs3", "\x1bOF", {kEnd}},
        Spelling{"ShiftHomeIsHome", "\x1b[1;2H", {kHome}},
        Spelling{"ShiftEndRxvtIsEnd", "\x1b[8$", {kEnd}},
        Spelling{"CtrlHome", "\x1b[1;5H", {Ext(119)}},
        Spelling{"CtrlEndNumbered", "\x1b[4;5~", {Ext(117)}},
        Spelling{
            "UpDownRightLeft", "\x1b[A\x1b[B\x1b[C\x1b[D", {Ext(72), Ext(80), Ext(77), Ext(75)}},
        Spelling{"ArrowsInKeypadMode", "\x1bOA\x1bOB", {Ext(72), Ext(80)}},
        Spelling{"ShiftUpRxvt", "\x1b[a", {Ext(72)}}, Spelling{"CtrlUpRxvt", "\x1bOa", {Ext(141)}},
        Spelling{"CtrlDown", "\x1b[1;5B", {Ext(145)}},
        Spelling{"AltUpRxvt", "\x1b\x1b[A", {Ext(152)}},
        Spelling{"PgUpPgDn", "\x1b[5~\x1b[6~", {Ext(73), Ext(81)}},
        Spelling{"InsDel", "\x1b[2~\x1b[3~", {Ext(82), Ext(83)}},
        // st's Delete with its keypad off is the terminal's delete-character function.
        Spelling{"DelStKeypadOff", "\x1b[P", {Ext(83)}},
        Spelling{"AltDelStKeypadOff", "\x1b\x1b[P", {Ext(163)}},
        Spelling{"ShiftTab", "\x1b[Z", {Ext(15)}}, Spelling{"KeypadCentre", "\x1b[E", {Ext(76)}},
        Spelling{"KeypadEnterAndDigits", "\x1bOM\x1bOq\x1bOk", {Ch('\r'), Ch('1'), Ch('+')}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    AltAndReplies, SpellingTest,
    ::testing::Values(
        // Alt with a key is the PC's Alt key, never Esc; Alt with a character the PC has no
        // Alt key for is unknown.
        Spelling{"AltX", "\x1bx", {Ext(45)}}, Spelling{"AltShiftX", "\x1bX", {Ext(45)}},
        Spelling{"AltW", "\x1bw", {Ext(17)}},
        Spelling{"AltDigit",
                 "\x1b"
                 "1",
                 {Ext(120)}},
        Spelling{"AltEnter", "\x1b\r", {Ext(28)}}, Spelling{"AltBrace", "\x1b{", {kUnknown}},
        Spelling{"AltLeftBracketAlone", "\x1b[", {Ext(26)}},
        Spelling{"AltOAlone", "\x1bO", {Ext(24)}},
        Spelling{"AltNonAscii", "\x1b\xc3\xa9", {kUnknown}},
        // ESC and Ctrl-C are Esc and the interrupt.
        Spelling{"EscThenCtrlC", "\x1b\x03", {kEsc, {TerminalInput::Kind::kInterrupt, {}}}},
        Spelling{"TwoEscapes", "\x1b\x1b", {kEsc, kEsc}},
        Spelling{"EscEscThenKey", "\x1b\x1bx", {kEsc, Ext(45)}},
        // A terminal's answers: device attributes, cursor position, status, mode reports,
        // focus, OSC and DCS strings; none is a key.
        Spelling{"DeviceAttributes", "\x1b[?64;1;2;6;9;15;18;21;22c", {}},
        Spelling{"SecondaryAttributes", "\x1b[>41;379;0c", {}},
        Spelling{"CursorPosition", "\x1b[24;80R", {}}, Spelling{"Status", "\x1b[0n", {}},
        Spelling{"ModeReport", "\x1b[?1034;2$y", {}}, Spelling{"FocusIn", "\x1b[I", {}},
        Spelling{"OscBel", "\x1b]11;rgb:0000/0000/0000\x07", {}},
        Spelling{"DcsSt", "\x1bP1$r0m\x1b\\", {}},
        Spelling{"ReplyBetweenKeys", "a\x1b[?1;2cb", {Ch('a'), Ch('b')}},
        // Every other complete sequence is one unknown key.
        Spelling{"UnknownNumber", "\x1b[99~", {kUnknown}},
        Spelling{"UnknownFinal", "\x1b[1;5u", {kUnknown}},
        Spelling{"ModifyOtherKeys", "\x1b[27;5;120~", {kUnknown}},
        Spelling{"Overlong", "\x1b[" + std::string(100, '1') + "~", {kUnknown}},
        Spelling{"CutByCtrlC", "\x1b[1;\x03", {kUnknown, {TerminalInput::Kind::kInterrupt, {}}}},
        Spelling{"CutByEsc", "\x1b[1\x1bOP", {kUnknown, kF1}},
        Spelling{"PartialAtTheEnd", "\x1b[1;5", {kUnknown}}),
    [](const auto& info) { return std::string(info.param.name); });

// Mouse reports in every form, a press, a release or the wheel, are no keys: a key after one
// is read as itself.
INSTANTIATE_TEST_SUITE_P(MouseReports, SpellingTest,
                         ::testing::Values(Spelling{"X10PressAndRelease", "\x1b[M !!\x1b[M#!!", {}},
                                           Spelling{"X10WheelThenKey", "\x1b[M`+%a", {Ch('a')}},
                                           Spelling{"X10FarCoordinates",
                                                    "\x1b[M \xc3\xfe"
                                                    "a",
                                                    {Ch('a')}},
                                           Spelling{"Utf8Coordinates",
                                                    "\x1b[M \xc2\x80\xc3\xbf"
                                                    "a",
                                                    {Ch('a')}},
                                           Spelling{"Utf8WheelAtTheEnd", "\x1b[Ma!\xc2\x90", {}},
                                           Spelling{"UrxvtPressAndRelease",
                                                    "\x1b[32;10;5M\x1b[35;10;5M"
                                                    "a",
                                                    {Ch('a')}},
                                           Spelling{"SgrPressAndRelease",
                                                    "\x1b[<0;10;5M\x1b[<0;10;5m"
                                                    "a",
                                                    {Ch('a')}},
                                           Spelling{"SgrWheel", "\x1b[<65;200;50M", {}},
                                           Spelling{"CutShortAtTheEnd", "\x1b[M !", {}},
                                           Spelling{"CutByCtrlC",
                                                    "\x1b[M \x03",
                                                    {{TerminalInput::Kind::kInterrupt, {}}}},
                                           Spelling{"CutByEsc", "\x1b[M \x1bOP", {kF1}}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Characters, SpellingTest,
    ::testing::Values(
        Spelling{"Ascii", "aZ ~", {Ch('a'), Ch('Z'), Ch(' '), Ch('~')}},
        Spelling{"EnterLineFeedBackspace", "\r\n\x7f\x08", {Ch('\r'), Ch('\r'), Ch(8), Ch(8)}},
        Spelling{"CtrlAt", std::string(1, '\0'), {Ext(3)}},
        Spelling{"CtrlCAndCtrlZ",
                 "\x03\x1a",
                 {{TerminalInput::Kind::kInterrupt, {}}, {TerminalInput::Kind::kSuspend, {}}}},
        Spelling{"Utf8ToCp437", "\xc3\xa9\xe2\x96\x88", {K({130, 0}), K({219, 0})}},
        Spelling{"Utf8WithoutGlyph", "\xe2\x82\xac", {kUnknown}},
        Spelling{"Utf8Pictograph", "\xe2\x98\xba", {kUnknown}},
        Spelling{"Utf8CutShort", "\xc3x", {Ch('x')}}),
    [](const auto& info) { return std::string(info.param.name); });

// An 8-bit character set (latin-1 here): one byte a character, and the 8-bit forms of CSI
// and SS3.
TEST(KeyDecoderTest, EightBitCharacterSetAndItsControlCodes) {
  KeyDecoder::Settings latin1;
  latin1.utf8 = false;
  for (int b = 0xA0; b < 0x100; ++b) latin1.upperHalf[b - 0x80] = static_cast<char32_t>(b);
  EXPECT_EQ(Show(Decode("\xe9\xc4", latin1)), Show({K({130, 0}), K({142, 0})}));
  EXPECT_EQ(Show(Decode("\x9b"
                        "11~\x8fQ\x9b[C",
                        latin1)),
            Show({kF1, kF2, kF3}));
  EXPECT_EQ(Show(Decode("\x85", latin1)), Show({kUnknown}));
  EXPECT_EQ(Show(Decode("\x9b?1;2c", latin1)), "");
}

// The entry's own spellings decide before the common ones, a mouse report's among them; its
// keypad corners only fill what the common spellings leave unknown.
TEST(KeyDecoderTest, TheEntrysKeysDecideFirst) {
  KeyDecoder::Settings settings;
  settings.entryKeys = {{"\x1b[M", {0, 59}}, {"\x1b[11~", {0, 68}}, {"\x1b[99z", {0, 61}}};
  settings.entryKeypadKeys = {{"\x1bOw", {0, 71}}, {"\x1b[98z", {0, 79}}};
  EXPECT_EQ(Show(Decode("\x1b[M\x1b[11~\x1b[99z\x1b[P", settings)),
            Show({kF1, Ext(68), kF3, Ext(83)}));
  EXPECT_EQ(Show(Decode("\x1bOw\x1b[98z", settings)), Show({Ch('7'), kEnd}));
}

struct Timing {
  const char* name;
  uint64_t gapMs;  // between the ESC and the rest
  std::string rest;
  std::vector<TerminalInput> keys;
};

class EscapeDelayTest : public ::testing::TestWithParam<Timing> {};

// The rest of a sequence that comes within the 25 ms after its ESC belongs to it; after that
// the ESC was Esc, and what follows is read on its own.
TEST_P(EscapeDelayTest, RestWithinTheDelayBelongsToTheEsc) {
  const Timing& t = GetParam();
  KeyDecoder decoder({});
  std::vector<TerminalInput> out;
  decoder.Feed("\x1b", 0, out);
  ASSERT_TRUE(decoder.Deadline());
  EXPECT_EQ(*decoder.Deadline(), 25 * kMs);
  // The host expires a sequence only when it finds no byte by then.
  if (t.gapMs * kMs >= *decoder.Deadline()) decoder.Expire(t.gapMs * kMs, out);
  decoder.Feed(t.rest, t.gapMs * kMs, out);
  decoder.Expire(t.gapMs * kMs + 24 * kMs, out);
  decoder.Expire(t.gapMs * kMs + 25 * kMs, out);
  EXPECT_EQ(Show(out), Show(t.keys));
}

INSTANTIATE_TEST_SUITE_P(Gaps, EscapeDelayTest,
                         ::testing::Values(Timing{"OpAfter20Ms", 20, "OP", {kF1}},
                                           Timing{
                                               "OpAfter30Ms", 30, "OP", {kEsc, Ch('O'), Ch('P')}},
                                           Timing{"XAfter10Ms", 10, "x", {Ext(45)}},
                                           Timing{"XAfter40Ms", 40, "x", {kEsc, Ch('x')}},
                                           // Each byte of a sequence starts the delay again.
                                           Timing{"BracketThenNothing", 20, "[", {Ext(26)}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
