// The CP437 glyph table, the conversions to and from UTF-8, and the line-drawing and ASCII
// stand-ins of each glyph.
#include "pc/cp437.h"

#include <array>

namespace pc {
namespace {

// clang-format off
// The glyphs of codes 0 to 31 and 128 to 255, eight to a row.
constexpr std::array<char32_t, 32> kLow = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00h
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08h
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10h
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18h
};

constexpr std::array<char32_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88h
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98h
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8h
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8h
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8h
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8h
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8h
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8h
};

// The stand-ins of codes 128 to 255: the line-drawing character (a blank for none), eight
// to a row, and the ASCII character, sixteen to a row.
constexpr std::array<const char*, 16> kHighLineDrawing = {
    "        ", "        ", "        ", "    }   ",  // 80h, 88h, 90h, 98h
    "        ", "        ", "aaaxuuuk", "kuxkjjjk",  // A0h, A8h, B0h, B8h
    "mvwtqntt", "mlvwtqnv", "vwwmmlln", "njlasaao",  // C0h, C8h, D0h, D8h
    "   {    ", "        ", " gzy    ", "f~~   a ",  // E0h, E8h, F0h, F8h
};
constexpr std::array<const char*, 8> kHighAscii = {
    "CueaaaaceeeiiiAA", "EaAooouuyOUcLYPf",  // 80h, 90h
    "aiounNao?--%%!<>", ":##|++++++|+++++",  // A0h, B0h
    "++++-++++++++=++", "+++++++++++#_##^",  // C0h, D0h
    "aBGpSsutFOOd8fen", "=+><()/~o..vn2# ",  // E0h, F0h
};
// The stand-ins of codes 0 to 31.
constexpr const char* kLowLineDrawing = "    `  ~                -.+,    ";
constexpr const char* kLowAscii = " oov***oooooooo*><|!PS-|^v><L-^v";

// clang-format on

}  // namespace

char32_t Cp437ToUnicode(uint8_t ch) {
  if (ch < 32) return kLow[ch];
  if (ch < 127) return ch;
  if (ch == 127) return 0x2302;
  return kHigh[ch - 128];
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) AppendUtf8(out, Cp437ToUnicode(static_cast<uint8_t>(c)));
  return out;
}

uint8_t UnicodeToCp437(char32_t cp) {
  if (cp >= 32 && cp < 127) return static_cast<uint8_t>(cp);
  for (int ch = 0; ch < 256; ++ch) {
    if (Cp437ToUnicode(static_cast<uint8_t>(ch)) == cp) return static_cast<uint8_t>(ch);
  }
  return '?';
}

std::string Utf8ToCp437(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    size_t len = 1;
    if (c >= 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      len = 2;
    }
    for (size_t k = 1; k < len && i + k < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += len;
    out += static_cast<char>(UnicodeToCp437(cp));
  }
  return out;
}

AsciiGlyph Cp437AsciiGlyph(uint8_t ch) {
  if (ch >= 32 && ch < 127) return {0, static_cast<char>(ch)};
  char drawing = ' ', ascii = '^';  // 127, the house
  if (ch < 32) {
    drawing = kLowLineDrawing[ch];
    ascii = kLowAscii[ch];
  } else if (ch > 127) {
    drawing = kHighLineDrawing[(ch - 128) / 8][(ch - 128) % 8];
    ascii = kHighAscii[(ch - 128) / 16][(ch - 128) % 16];
  }
  return {drawing == ' ' ? '\0' : drawing, ascii};
}

}  // namespace pc
