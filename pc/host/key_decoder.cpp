// The terminal's input bytes as PC keys: a state machine over characters, ESC sequences
// (CSI, SS3, the Linux console's ESC [ [, rxvt's $ ^ @ endings, strings, mouse reports) and
// their timeout.
#include "pc/host/key_decoder.h"

#include <cstring>

#include "pc/cp437.h"

namespace pc::host {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr KeyPress kEscKey{27, 0};
// A sequence longer than this is no key of any terminal; it is still read to its end.
constexpr size_t kLongestBody = 32;

// A key's PC codes alone and with Shift, Ctrl and Alt (0: the PC has no such key).
struct Modified {
  uint8_t plain, shift, ctrl, alt;
};

// clang-format off
constexpr Modified kFunctionKeys[12] = {
    {59, 84, 94, 104},  {60, 85, 95, 105},  {61, 86, 96, 106},  {62, 87, 97, 107},
    {63, 88, 98, 108},  {64, 89, 99, 109},  {65, 90, 100, 110}, {66, 91, 101, 111},
    {67, 92, 102, 112}, {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140},
};
constexpr Modified kHomeKey{71, 71, 119, 151}, kEndKey{79, 79, 117, 159};
constexpr Modified kUpKey{72, 72, 141, 152}, kDownKey{80, 80, 145, 160};
constexpr Modified kLeftKey{75, 75, 115, 155}, kRightKey{77, 77, 116, 157};
constexpr Modified kPgUpKey{73, 73, 132, 153}, kPgDnKey{81, 81, 118, 161};
constexpr Modified kInsKey{82, 82, 146, 162}, kDelKey{83, 83, 147, 163};
constexpr Modified kCentreKey{76, 76, 143, 0};
// clang-format on

// A modifier parameter as terminals send it: 1 plus the sum of Shift 1, Alt 2, Ctrl 4 and
// Meta 8 (taken as Alt). Alt outranks Ctrl and Ctrl outranks Shift, as on the PC.
KeyPress WithModifier(const Modified& key, int modifier, bool alt) {
  int bits = modifier > 1 ? modifier - 1 : 0;
  if (alt || (bits & 8)) bits |= 2;
  const uint8_t code = (bits & 2)   ? key.alt
                       : (bits & 4) ? key.ctrl
                       : (bits & 1) ? key.shift
                                    : key.plain;
  return code != 0 ? KeyPress{0, code} : kUnknownKey;
}

// The numbers of a body of digits and semicolons (an empty one is 0); nothing for a body with
// anything else in it.
std::optional<std::vector<int>> Numbers(const std::string& body) {
  std::vector<int> numbers{0};
  for (char c : body) {
    if (c == ';') {
      numbers.push_back(0);
    } else if (c >= '0' && c <= '9') {
      if (numbers.back() < 10000) numbers.back() = numbers.back() * 10 + (c - '0');
    } else {
      return std::nullopt;
    }
  }
  if (body.empty()) numbers.clear();
  return numbers;
}

// The VT220 numbers of the keys that end in "~": 1 to 6 the editing keys, 7 and 8 rxvt's
// Home and End, 11 to 24 the function keys.
const Modified* TildeKey(int number) {
  switch (number) {
    case 1:
    case 7:
      return &kHomeKey;
    case 2:
      return &kInsKey;
    case 3:
      return &kDelKey;
    case 4:
    case 8:
      return &kEndKey;
    case 5:
      return &kPgUpKey;
    case 6:
      return &kPgDnKey;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return &kFunctionKeys[number - 11];
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return &kFunctionKeys[number - 12];
    case 23:
    case 24:
      return &kFunctionKeys[number - 13];
    default:
      return nullptr;
  }
}

// The keys of a letter ending, after CSI or SS3 (xterm, VT220, PuTTY, tmux).
const Modified* LetterKey(char final) {
  switch (final) {
    case 'A':
      return &kUpKey;
    case 'B':
      return &kDownKey;
    case 'C':
      return &kRightKey;
    case 'D':
      return &kLeftKey;
    case 'H':
      return &kHomeKey;
    case 'F':
      return &kEndKey;
    case 'E':
    case 'G':
      return &kCentreKey;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return &kFunctionKeys[final - 'P'];
    default:
      return nullptr;
  }
}

// The modifier of a letter ending's parameters: none, "1", "1;m", or SS3's lone "m"; -1 for
// other parameters.
int LetterModifier(const std::vector<int>& numbers, bool ss3) {
  if (numbers.empty()) return 1;
  if (numbers.size() == 1) return numbers[0] <= 1 ? 1 : (ss3 ? numbers[0] : -1);
  if (numbers.size() == 2 && numbers[0] <= 1) return numbers[1];
  return -1;
}

// The key of a complete SS3 sequence (ESC O), its numbers read; none for no key.
std::optional<KeyPress> Ss3Key(char final, const std::vector<int>& numbers, bool alt) {
  std::optional<KeyPress> key;
  const int modifier = LetterModifier(numbers, true);
  constexpr std::string_view kKeypad = "jklmnopqrstuvwxyX";
  constexpr std::string_view kKeypadChars = "*+,-./0123456789=";
  if (modifier < 0) {
    // not a key
  } else if (const Modified* letter = LetterKey(final); letter && final != 'G') {
    key = WithModifier(*letter, modifier, alt);
  } else if (final == 'M') {
    key = KeyPress{13, 0};
  } else if (const size_t at = kKeypad.find(final); at != std::string_view::npos) {
    key = KeyPress{static_cast<uint8_t>(kKeypadChars[at]), 0};
  } else if (final >= 'a' && final <= 'd') {
    // rxvt's Ctrl with the cursor keys.
    key = WithModifier(*LetterKey(static_cast<char>(final - 'a' + 'A')), 5, alt);
  }
  return key;
}

// What a complete CSI sequence (ESC [) means: a key, a reply of the terminal's (never a
// key), or neither.
struct CsiMeaning {
  std::optional<KeyPress> key;
  bool reply = false;
};
CsiMeaning CsiSequence(char final, const std::string& body,
                       const std::optional<std::vector<int>>& numbers, bool alt) {
  std::optional<KeyPress> key;
  bool reply = false;
  if (final >= 'a' && final <= 'd' && body.empty()) {
    // rxvt's Shift with the cursor keys.
    key = WithModifier(*LetterKey(static_cast<char>(final - 'a' + 'A')), 2, alt);
  } else if (!body.empty() && std::strchr("<=>?", body[0]) != nullptr) {
    reply = true;  // device attributes, mode reports, mouse reports: answers, not keys
  } else if (std::strchr("cntxy", final) != nullptr) {
    reply = true;  // device attributes, status and window reports
  } else if ((final == 'I' || final == 'O') && body.empty()) {
    reply = true;  // focus in and out
  } else if ((final == 'M' || final == 'm') && numbers && numbers->size() == 3) {
    reply = true;  // urxvt's mouse report, button;column;row
  } else if (final == 'P' && body.empty()) {
    key = WithModifier(kDelKey, 1, alt);  // st's Delete with its keypad off
  } else if (numbers) {
    const std::vector<int>& n = *numbers;
    if (final == '~' || final == '$' || final == '^' || final == '@') {
      // VT220 and rxvt: the key's number, then xterm's modifier, or rxvt's ending for it.
      const Modified* tilde = n.empty() ? nullptr : TildeKey(n[0]);
      int modifier = n.size() > 1 ? n[1] : 1;
      if (final == '$') modifier = 2;
      if (final == '^') modifier = 5;
      if (final == '@') modifier = 6;
      if (tilde && n.size() <= 2) key = WithModifier(*tilde, modifier, alt);
    } else if (final == 'R' && !n.empty() &&
               !(n.size() == 2 && n[0] <= 1 && n[1] >= 2 && n[1] <= 16)) {
      reply = true;  // a cursor position report; "1;2R" to "1;16R" are F3 with modifiers
    } else if (const Modified* letter = LetterKey(final)) {
      const int modifier = LetterModifier(n, false);
      if (modifier >= 0) key = WithModifier(*letter, modifier, alt);
    } else if (final == 'Z' && n.empty()) {
      key = alt ? kUnknownKey : KeyPress{0, 15};  // Shift-Tab
    }
  }
  return {key, reply};
}

}  // namespace

KeyPress AltKey(uint8_t ch) {
  if (ch >= 'A' && ch <= 'Z') ch = static_cast<uint8_t>(ch - 'A' + 'a');
  constexpr struct {
    std::string_view keys;
    uint8_t first;
  } kRows[] = {{"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}, {"1234567890-=", 120}};
  for (const auto& row : kRows) {
    const size_t at = row.keys.find(static_cast<char>(ch));
    if (at != std::string_view::npos) return {0, static_cast<uint8_t>(row.first + at)};
  }
  switch (ch) {
    case '[':
      return {0, 26};
    case ']':
      return {0, 27};
    case ';':
      return {0, 39};
    case '\'':
      return {0, 40};
    case '`':
      return {0, 41};
    case '\\':
      return {0, 43};
    case ',':
      return {0, 51};
    case '.':
      return {0, 52};
    case '/':
      return {0, 53};
    case '\r':
      return {0, 28};
    case '\t':
      return {0, 165};
    case 0x7F:
    case 0x08:
      return {0, 14};
    default:
      return kUnknownKey;
  }
}

void KeyDecoder::Feed(std::string_view bytes, uint64_t nowNs, std::vector<TerminalInput>& out) {
  for (char c : bytes) {
    lastNs_ = nowNs;
    Byte(static_cast<uint8_t>(c), out);
  }
}

std::optional<uint64_t> KeyDecoder::Deadline() const {
  if (state_ == State::kGround) return std::nullopt;
  return lastNs_ + settings_.escapeDelayNs;
}

void KeyDecoder::Expire(uint64_t nowNs, std::vector<TerminalInput>& out) {
  const std::optional<uint64_t> deadline = Deadline();
  if (!deadline || nowNs < *deadline) return;
  const State state = state_;
  const bool alt = alt_, empty = body_.empty() && !linux_ && !stringBody_;
  state_ = State::kGround;
  alt_ = altCharacter_ = linux_ = mouseUtf8Lead_ = false;
  body_.clear();
  switch (state) {
    case State::kEscape:
      Key(kEscKey, out);
      break;
    case State::kEscapeEscape:
      Key(kEscKey, out);
      Key(kEscKey, out);
      break;
    case State::kCsi:
    case State::kSs3:
      // ESC [ or ESC O alone is Alt with that character; a sequence cut short is no key the
      // system knows.
      if (!empty) {
        Key(kUnknownKey, out);
        break;
      }
      if (alt) Key(kEscKey, out);
      Key(AltKey(static_cast<uint8_t>(introducer_)), out);
      break;
    case State::kString:
      if (empty) Key(AltKey(static_cast<uint8_t>(introducer_)), out);
      break;
    case State::kStringEscape:
      if (empty) Key(AltKey(static_cast<uint8_t>(introducer_)), out);
      Key(kEscKey, out);
      break;
    case State::kGround:
    case State::kUtf8:
    case State::kMouse:  // a mouse report cut short is still no key
      break;
  }
}

void KeyDecoder::Key(KeyPress key, std::vector<TerminalInput>& out) {
  out.push_back({TerminalInput::Kind::kKey, key});
}

void KeyDecoder::Byte(uint8_t b, std::vector<TerminalInput>& out) {
  switch (state_) {
    case State::kGround:
      Ground(b, out);
      return;
    case State::kUtf8:
      Utf8Byte(b, out);
      return;
    case State::kEscape:
    case State::kEscapeEscape:
      EscapeByte(b, out);
      return;
    case State::kCsi:
    case State::kSs3:
      Sequence(b, out);
      return;
    case State::kMouse:
      MouseByte(b, out);
      return;
    case State::kString:
    case State::kStringEscape:
      StringByte(b, out);
      return;
  }
}

void KeyDecoder::Utf8Byte(uint8_t b, std::vector<TerminalInput>& out) {
  if ((b & 0xC0) == 0x80) {
    utf8_ = (utf8_ << 6) | (b & 0x3F);
    if (--utf8Left_ == 0) {
      state_ = State::kGround;
      Character(utf8_, out);
    }
    return;
  }
  // A character cut short is dropped; the byte begins anew.
  state_ = State::kGround;
  altCharacter_ = false;
  Ground(b, out);
}

void KeyDecoder::EscapeByte(uint8_t b, std::vector<TerminalInput>& out) {
  if (state_ == State::kEscapeEscape) {
    if (b == '[' || b == 'O') {
      // rxvt's Alt with a cursor or function key.
      alt_ = true;
      state_ = b == '[' ? State::kCsi : State::kSs3;
      introducer_ = static_cast<char>(b);
      body_.clear();
      return;
    }
    Key(kEscKey, out);
    state_ = State::kEscape;
  }
  if (b == '[' || b == 'O') {
    state_ = b == '[' ? State::kCsi : State::kSs3;
    introducer_ = static_cast<char>(b);
    body_.clear();
  } else if (std::strchr("]P_^X", b) != nullptr && b != 0) {
    // OSC, DCS, APC, PM and SOS: strings that only a terminal's replies hold.
    state_ = State::kString;
    introducer_ = static_cast<char>(b);
    stringBody_ = false;
  } else if (b == kEsc) {
    state_ = State::kEscapeEscape;
  } else {
    state_ = State::kGround;
    AltByte(b, out);
  }
}

void KeyDecoder::StringByte(uint8_t b, std::vector<TerminalInput>& out) {
  if (state_ == State::kStringEscape) {
    state_ = State::kGround;
    if (b == '\\') return;
    // The string ended without its terminator; the ESC begins a sequence of its own.
    state_ = State::kEscape;
    EscapeByte(b, out);
    return;
  }
  if (b == 0x07 || (!settings_.utf8 && b == 0x9C)) {
    state_ = State::kGround;
  } else if (b == kEsc) {
    state_ = State::kStringEscape;
  } else {
    stringBody_ = true;
  }
}

void KeyDecoder::Ground(uint8_t b, std::vector<TerminalInput>& out) {
  if (b == kEsc) {
    state_ = State::kEscape;
    return;
  }
  if (!settings_.utf8 && (b == 0x9B || b == 0x8F)) {
    state_ = b == 0x9B ? State::kCsi : State::kSs3;
    introducer_ = b == 0x9B ? '[' : 'O';
    body_.clear();
    return;
  }
  switch (b) {
    case 0x03:
      out.push_back({TerminalInput::Kind::kInterrupt, {}});
      return;
    case 0x1A:
      out.push_back({TerminalInput::Kind::kSuspend, {}});
      return;
    case 0x00:
      Key({0, 3}, out);  // Ctrl-@ is an extended key on the PC
      return;
    case '\n':
      Key({13, 0}, out);
      return;
    case 0x7F:
      Key({8, 0}, out);  // the Backspace key
      return;
    default:
      break;
  }
  if (b < 0x80) {
    Key({b, 0}, out);
    return;
  }
  if (!settings_.utf8) {
    const char32_t cp = settings_.upperHalf[b - 0x80];
    if (cp == 0) {
      Key(kUnknownKey, out);
    } else {
      Character(cp, out);
    }
    return;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    utf8_ = b & 0x1F;
    utf8Left_ = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    utf8_ = b & 0x0F;
    utf8Left_ = 2;
  } else if (b >= 0xF0 && b <= 0xF4) {
    utf8_ = b & 0x07;
    utf8Left_ = 3;
  } else {
    altCharacter_ = false;
    return;  // no character starts with this byte
  }
  state_ = State::kUtf8;
}

void KeyDecoder::Character(char32_t cp, std::vector<TerminalInput>& out) {
  if (altCharacter_) {
    altCharacter_ = false;
    Key(kUnknownKey, out);
    return;
  }
  // A character above ASCII is the CP437 glyph that shows it; the pictures that CP437 keeps
  // below 20h and at 7Fh are control codes as keys, so they stay unknown too.
  const uint8_t ch = UnicodeToCp437(cp);
  if (cp >= 0x80 && ch < 0x80) {
    Key(kUnknownKey, out);
    return;
  }
  Key({ch, 0}, out);
}

void KeyDecoder::AltByte(uint8_t b, std::vector<TerminalInput>& out) {
  if (b >= 0x80) {
    if (settings_.utf8) {
      altCharacter_ = true;
      Ground(b, out);
    } else {
      Key(kUnknownKey, out);
    }
    return;
  }
  const KeyPress alt = AltKey(b);
  if (b < 0x20 && alt == kUnknownKey) {
    // ESC and a control key (Ctrl-C above all) are two keys.
    Key(kEscKey, out);
    Ground(b, out);
    return;
  }
  Key(alt, out);
}

void KeyDecoder::Sequence(uint8_t b, std::vector<TerminalInput>& out) {
  const bool linux = linux_;
  if (introducer_ == '[' && body_.empty() && !linux_ && b == '[') {
    linux_ = true;  // the Linux console's function keys: ESC [ [ A to E
    return;
  }
  if (!linux && b >= 0x30 && b <= 0x3F) {
    if (body_.size() < kLongestBody) body_ += static_cast<char>(b);
    return;
  }
  if (!linux && b >= 0x20 && b <= 0x2F) {
    // rxvt ends its Shift keys in "$": after digits only, it is the ending.
    if (b == '$' && introducer_ == '[' && !body_.empty() &&
        body_.find_first_not_of("0123456789") == std::string::npos) {
      Complete('$', out);
      return;
    }
    if (body_.size() < kLongestBody) body_ += static_cast<char>(b);
    return;
  }
  if (b >= 0x40 && b <= 0x7E) {
    Complete(static_cast<char>(b), out);
    return;
  }
  // A control character or a byte above ASCII cuts the sequence short: it was no key the
  // system knows, and the byte is read on its own (Ctrl-C always works).
  state_ = State::kGround;
  alt_ = linux_ = false;
  body_.clear();
  Key(kUnknownKey, out);
  Byte(b, out);
}

std::string KeyDecoder::Spelled(char final) const {
  std::string text(1, static_cast<char>(kEsc));
  if (alt_) text.push_back(static_cast<char>(kEsc));
  text.push_back(introducer_);
  if (linux_) text.push_back('[');
  text.append(body_);
  text.push_back(final);
  return text;
}

void KeyDecoder::Complete(char final, std::vector<TerminalInput>& out) {
  const std::string body = body_;
  const bool alt = alt_, ss3 = introducer_ == 'O', linux = linux_;
  const std::string spelled = Spelled(final);
  state_ = State::kGround;
  alt_ = linux_ = false;
  body_.clear();

  std::optional<KeyPress> key;
  bool reply = false;
  const std::optional<std::vector<int>> numbers = Numbers(body);
  // The entry's spellings decide first: a terminal sends its keys as its entry says.
  for (const auto& [sequence, entryKey] : settings_.entryKeys) {
    if (sequence == spelled) key = entryKey;
  }
  if (key) {
    // the entry's key
  } else if (!ss3 && !linux && final == 'M' && body.empty()) {
    // X10's mouse report, ESC [ M and three bytes (UTF-8 characters with mode 1005).
    state_ = State::kMouse;
    mouseLeft_ = 3;
    mouseUtf8Lead_ = false;
    return;
  } else if (linux) {
    if (final >= 'A' && final <= 'E') key = WithModifier(kFunctionKeys[final - 'A'], 1, alt);
  } else if (ss3) {
    if (numbers) key = Ss3Key(final, *numbers, alt);
  } else {
    const CsiMeaning meaning = CsiSequence(final, body, numbers, alt);
    key = meaning.key;
    reply = meaning.reply;
  }
  if (reply) return;
  if (!key) {
    for (const auto& [sequence, entryKey] : settings_.entryKeypadKeys) {
      if (sequence == spelled) key = entryKey;
    }
  }
  Key(key.value_or(kUnknownKey), out);
}

void KeyDecoder::MouseByte(uint8_t b, std::vector<TerminalInput>& out) {
  // A coordinate ends; true when it was the report's last.
  const auto coordinateEnds = [this] {
    if (--mouseLeft_ > 0) return false;
    state_ = State::kGround;
    return true;
  };
  if (mouseUtf8Lead_) {
    mouseUtf8Lead_ = false;
    if ((b & 0xC0) == 0x80) {
      coordinateEnds();
      return;
    }
    // Without mode 1005 the lead byte was a coordinate of its own.
    if (coordinateEnds()) {
      Byte(b, out);
      return;
    }
  }
  if (b < 0x20 && b != 0) {
    // No coordinate is a control character: the report was cut short, and the byte is read
    // on its own (Ctrl-C always works).
    state_ = State::kGround;
    Byte(b, out);
    return;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    mouseUtf8Lead_ = true;
    return;
  }
  coordinateEnds();
}

}  // namespace pc::host
