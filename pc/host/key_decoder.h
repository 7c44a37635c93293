// The keys of a terminal's input bytes, as PC keys: the characters of the locale's character
// set; the escape sequences that terminals send for their function, cursor and editing keys,
// in the terminfo entry's own spellings first, then in those of xterm, VT220, rxvt, st, PuTTY,
// the Linux console and tmux whatever the entry says; Alt with a key; Ctrl-C and Ctrl-Z; and
// what a terminal sends unasked, its replies and its mouse reports in every form, which are no
// keys at all. Every other complete sequence is one key: one the system does not know is the
// unknown key, which no screen takes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/machine.h"

namespace pc::host {

// A key that no screen takes: an escape sequence of no key the PC has, or a character with no
// glyph in code page 437. It is still a key: it ends a wait for any key.
constexpr KeyPress kUnknownKey{0, 0};

struct TerminalInput {
  enum class Kind {
    kKey,
    kInterrupt,  // Ctrl-C
    kSuspend,    // Ctrl-Z
  };
  Kind kind = Kind::kKey;
  KeyPress key;
  bool operator==(const TerminalInput&) const = default;
};

class KeyDecoder {
 public:
  struct Settings {
    // UTF-8 input; otherwise one byte a character, and 9Bh and 8Fh begin sequences as
    // ESC [ and ESC O do.
    bool utf8 = true;
    // In an 8-bit character set, the Unicode character of each byte from 80h on (0: none).
    std::array<char32_t, 128> upperHalf{};
    // The sequences of the terminfo entry's keys; where one is also a common spelling of
    // another key, the entry's key it is.
    std::vector<std::pair<std::string, KeyPress>> entryKeys;
    // The entry's keys of the keypad's corners and centre, for sequences the common
    // spellings leave unknown only: in application mode those keys send the sequences of
    // their digits, which the common spellings read as digits.
    std::vector<std::pair<std::string, KeyPress>> entryKeypadKeys;
    // How long an ESC waits for the rest of its sequence; the delay starts again with every
    // byte of it.
    uint64_t escapeDelayNs = 25000000;
  };

  explicit KeyDecoder(Settings settings) : settings_(std::move(settings)) {}

  // Decodes the bytes that arrived at nowNs; the keys and events go to out in order.
  void Feed(std::string_view bytes, uint64_t nowNs, std::vector<TerminalInput>& out);
  // Ends the sequence begun when its next byte has not come within the delay by nowNs.
  void Expire(uint64_t nowNs, std::vector<TerminalInput>& out);
  // When the sequence begun ends by itself; nothing while none is begun.
  std::optional<uint64_t> Deadline() const;

 private:
  enum class State {
    kGround,
    kEscape,
    kEscapeEscape,
    kCsi,
    kSs3,
    kString,
    kStringEscape,
    kUtf8,
    kMouse,  // the three bytes (or UTF-8 characters) of a mouse report after ESC [ M
  };
  void Byte(uint8_t b, std::vector<TerminalInput>& out);
  // A byte in each state: in none, in a UTF-8 character, after ESC (or ESC ESC), in a
  // string (or at an ESC in it).
  void Ground(uint8_t b, std::vector<TerminalInput>& out);
  void Utf8Byte(uint8_t b, std::vector<TerminalInput>& out);
  void EscapeByte(uint8_t b, std::vector<TerminalInput>& out);
  void StringByte(uint8_t b, std::vector<TerminalInput>& out);
  void Character(char32_t cp, std::vector<TerminalInput>& out);
  void AltByte(uint8_t b, std::vector<TerminalInput>& out);
  void Sequence(uint8_t b, std::vector<TerminalInput>& out);
  void Complete(char final, std::vector<TerminalInput>& out);
  void MouseByte(uint8_t b, std::vector<TerminalInput>& out);
  void Key(KeyPress key, std::vector<TerminalInput>& out);
  // The sequence begun, as the terminal sent it (for the entry's keys).
  std::string Spelled(char final) const;

  Settings settings_;
  State state_ = State::kGround;
  bool alt_ = false;           // ESC ESC: Alt with the sequence that follows
  bool altCharacter_ = false;  // ESC and a character that is not ASCII
  bool linux_ = false;         // ESC [ [: the Linux console's function keys
  bool stringBody_ = false;    // a string (OSC, DCS) has content
  char introducer_ = 0;        // '[' or 'O', or the first character of a string
  std::string body_;           // parameters and intermediates so far
  char32_t utf8_ = 0;
  int utf8Left_ = 0;
  int mouseLeft_ = 0;           // the mouse report's coordinates still to come
  bool mouseUtf8Lead_ = false;  // the last of them began a two-byte UTF-8 character
  uint64_t lastNs_ = 0;
};

// The PC key of Alt with an ASCII character, as the PC keyboard gives it; the unknown key for
// a character the PC has no Alt key for.
KeyPress AltKey(uint8_t ch);

}  // namespace pc::host
